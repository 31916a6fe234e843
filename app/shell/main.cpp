/*
 * Passes the command line to `run_application`, whose result becomes the process exit status.
 */
#include "app/shell/application.h"

int main(int argc, char** argv) {
    return veilmark::shell::run_application(argc, argv);
}

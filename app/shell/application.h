#pragma once
// The desktop application's start-up, its hand-over from a second launch, and its end.

namespace veilmark::shell {

// Runs the application to its end and answers the process's exit status: 0 after the tray's
// quit or a hand-over to the running instance, 101 when there is no display to build on.
int run_application(int argc, char** argv);

}  // namespace veilmark::shell

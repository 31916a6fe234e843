#include "app/commands/posix_process.h"

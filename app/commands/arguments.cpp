#include "app/commands/arguments.h"

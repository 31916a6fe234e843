#include "app/commands/session_commands.h"

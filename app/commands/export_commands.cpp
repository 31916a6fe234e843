#include "app/commands/export_commands.h"

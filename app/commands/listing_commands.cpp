#include "app/commands/listing_commands.h"

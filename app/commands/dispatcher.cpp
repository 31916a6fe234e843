#include "app/commands/dispatcher.h"

#include "app/commands/resources.h"

#include "app/commands/records.h"

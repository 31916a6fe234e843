#include "app/commands/scan.h"

#include "app/commands/capture.h"

#include "app/commands/preview_export.h"

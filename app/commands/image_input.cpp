#include "app/commands/image_input.h"

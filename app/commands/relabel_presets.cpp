#include "app/commands/relabel_presets.h"

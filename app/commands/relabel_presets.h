#pragma once
// A pseudonym label on request, and the chrome-scrub strips of the loaded image.

#include <expected>
#include <string>
#include <vector>

#include "app/commands/app_state.h"
#include "app/commands/records.h"

namespace veilmark::app {

// "unknown category" for an id that names no detector kind, byte for byte.
std::expected<std::string, std::string> relabel_value(AppState& state, const std::string& value,
                                                      const std::string& category);

// Four strips over typical screen chrome, doubled on images 2560 pixels wide or wider.
std::expected<std::vector<ScrubPreset>, std::string> chrome_scrub_presets(AppState& state);

}  // namespace veilmark::app

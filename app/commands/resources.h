#pragma once
// Resources installed beside the executable, and the label font.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/commands/app_state.h"
#include "core/redaction/label_font.h"

namespace veilmark::app {

// The resource directory joined with `relative` when that exists, else the fallback directory
// joined with it when that exists, else nothing. Takes the resource_dir lock only for the
// first test.
std::optional<std::filesystem::path> resolve_resource(AppState& state, std::string_view relative);

// The first of the resource font and the system's monospace fonts that reads and parses.
std::optional<LabelFont> load_label_font(AppState& state);

}  // namespace veilmark::app

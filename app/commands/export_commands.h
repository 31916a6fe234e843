#pragma once
// Writing, copying and releasing the export snapshot, each reached by its id.

#include <expected>
#include <string>
#include <string_view>

#include "app/commands/app_state.h"
#include "app/commands/platform.h"

namespace veilmark::app {

// JPEG exactly for "jpg" and "jpeg"; refuses to replace the file the image came from.
std::expected<void, std::string> export_image(AppState& state, const std::string& snapshot_id,
                                              const std::string& format, double quality,
                                              const std::string& out_path);

std::expected<void, std::string> copy_redacted(AppState& state, ClipboardService& clipboard,
                                               const std::string& snapshot_id);

// Drops the snapshot when the id matches; otherwise nothing.
void finish_export(AppState& state, const std::string& snapshot_id);

// Equal bytes, or equal components (repeated and trailing "/" and inner "." dropped; ".." kept).
bool same_path(std::string_view a, std::string_view b);

}  // namespace veilmark::app

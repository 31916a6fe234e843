#pragma once
// Burning the page's regions into a copy of the loaded image: as a preview, or as the one
// export snapshot.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/commands/app_state.h"
#include "app/commands/records.h"

namespace veilmark::app {

std::expected<std::string, std::string> burn_preview(AppState& state, std::uint64_t revision,
                                                     const std::vector<RegionDto>& regions);

// Replaces the snapshot only on success.
std::expected<PreparedExport, std::string> prepare_export(AppState& state, std::uint64_t revision,
                                                          const std::vector<RegionDto>& regions);

}  // namespace veilmark::app

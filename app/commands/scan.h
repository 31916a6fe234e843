#pragma once
// The scan: OCR of the loaded image (cached per image), detection and planning.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/commands/app_state.h"
#include "app/commands/ocr_models.h"
#include "app/commands/records.h"

namespace veilmark::app {

// The engine is set up first, so its errors come before the revision and image checks.
std::expected<std::vector<RegionDto>, std::string> analyze(
    AppState& state, const Environment& env, std::uint64_t revision, const std::string& profile_id,
    const std::vector<std::string>& allowlist);

}  // namespace veilmark::app

#pragma once
// What the detection engine offers, and the file named on the command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/app_state.h"
#include "app/commands/records.h"

namespace veilmark::app {

// The built-in profiles in table order.
std::vector<ProfileSummary> list_profiles();
// The detector ids of the profile (the default profile for an unknown id), in byte order.
std::vector<std::string> detectors_for_profile(std::string_view profile_id);
// The ids of every built-in detector, in byte order.
std::vector<std::string> all_detector_ids();
// The pending path, once; afterwards nothing.
std::optional<std::string> take_pending_open(AppState& state);

}  // namespace veilmark::app

/*
 * Answers the page's questions about built-in profiles and detectors, and hands over the pending
 * path. The listings are built afresh on each call and returned as copies; only take_pending_open
 * touches shared state, under its own lock.
 */
#include "app/commands/listing_commands.h"

#include <algorithm>
#include <set>

#include "core/detection/profiles.h"
#include "core/detection/registry.h"

namespace veilmark::app {
namespace {

// std::string compares through char_traits<char>, which orders bytes as unsigned.
template <class Ids>
std::vector<std::string> sorted_ids(const Ids& ids) {
    std::vector<std::string> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<ProfileSummary> list_profiles() {
    std::vector<ProfileSummary> out;
    for (const Profile& p : builtin_profiles()) {
        out.push_back(ProfileSummary{p.id, p.name, p.suggest_chrome_scrub});
    }
    return out;
}

std::vector<std::string> detectors_for_profile(std::string_view profile_id) {
    return sorted_ids(find_profile(profile_id).detector_ids);
}

std::vector<std::string> all_detector_ids() {
    const DetectorRegistry registry = build_builtin_detectors(Allowlist{});
    // The set merges detectors that share an id and owns its strings, so each id is listed once.
    std::set<std::string> ids;
    for (const auto& detector : registry.detectors) ids.emplace(detector->id());
    return sorted_ids(ids);
}

std::optional<std::string> take_pending_open(AppState& state) {
    auto pending = state.pending_open.lock();
    // Reading and clearing happen under one hold of the lock, so two callers cannot both receive
    // the path.
    return std::exchange(*pending, std::nullopt);
}

}  // namespace veilmark::app

/*
 * Expands a constant table of profile rows into Profile values. A row chooses detectors by a mask
 * of severities plus a few ids named outright, and build_profile walks the detector kinds to turn
 * both into one set of ids. The full list, the lookup by id and the fallback go through that same
 * step, so each call builds a new Profile and the table itself never changes.
 */
#include "core/detection/profiles.h"

#include <array>
#include <cstdint>

namespace veilmark {
namespace {

// A severity's value must stay below 8, or the cast to eight bits drops its bit; value 2, for
// example, gives 4.
constexpr std::uint8_t bit(Severity severity) {
    return std::uint8_t(1u << static_cast<unsigned>(severity));
}

struct ProfileRow {
    std::string_view id;
    std::string_view name;
    // The profile runs every detector whose kind has one of these severities (a mask of bits)...
    std::uint8_t severities;
    // ...and these further ones (empty entries unused).
    std::array<std::string_view, 3> extra_detectors;
    StyleKind style;
    FillColour fill;
    bool redact_private_ips;
    bool suggest_chrome_scrub;
};

// List order is the order the page shows them in; the first row is the fallback.
constexpr ProfileRow kProfiles[] = {
    {"pentest-report",
     "Pentest Report",
     bit(Severity::Secret) | bit(Severity::Identifier),
     {},
     StyleKind::Labeled,
     FillColour::Black,
     true,
     false},
    {"client-demo",
     "Client Demo",
     bit(Severity::Secret),
     {"hostname", "email", "ipv4"},
     StyleKind::Solid,
     FillColour::Black,
     false,
     false},
    {"public-blog",
     "Public / Blog",
     bit(Severity::Secret) | bit(Severity::Identifier) | bit(Severity::Contextual),
     {},
     StyleKind::Solid,
     FillColour::Black,
     true,
     true},
};

Profile build_profile(const ProfileRow& row) {
    Profile profile;
    profile.id = row.id;
    profile.name = row.name;
    // Casting the counter reaches every kind only while the kinds' values run from 0 without gaps.
    for (int k = 0; k < kDetectorKindCount; ++k) {
        const auto kind = static_cast<DetectorKind>(k);
        if (row.severities & bit(detector_kind_severity(kind)))
            profile.detector_ids.emplace(detector_kind_id(kind));
    }
    // Extra ids go in as written, with no lookup, so each must equal the detector_kind_id of the
    // kind it means.
    for (std::string_view id : row.extra_detectors) {
        if (!id.empty()) profile.detector_ids.emplace(id);
    }
    profile.style = row.style;
    profile.fill = row.fill;
    profile.redact_private_ips = row.redact_private_ips;
    profile.suggest_chrome_scrub = row.suggest_chrome_scrub;
    return profile;
}

}  // namespace

StringSet detector_ids_with_severity(Severity severity) {
    StringSet ids;
    for (int k = 0; k < kDetectorKindCount; ++k) {
        const auto kind = static_cast<DetectorKind>(k);
        if (detector_kind_severity(kind) == severity) ids.emplace(detector_kind_id(kind));
    }
    return ids;
}

Profile pentest_report_profile() {
    return build_profile(kProfiles[0]);
}

std::vector<Profile> builtin_profiles() {
    std::vector<Profile> profiles;
    for (const ProfileRow& row : kProfiles) profiles.push_back(build_profile(row));
    return profiles;
}

Profile find_profile(std::string_view id) {
    for (const ProfileRow& row : kProfiles) {
        // The comparison is exact, so "Client-Demo" gets the fallback.
        if (row.id == id) return build_profile(row);
    }
    return pentest_report_profile();
}

}  // namespace veilmark

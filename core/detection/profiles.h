#pragma once
// The built-in profiles: which detectors run for a use case and how new regions look.

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/allowlist.h"
#include "core/detection/kinds.h"
#include "core/detection/region_style.h"

namespace veilmark {

struct Profile {
    std::string id;    // kebab case, e.g. "pentest-report"
    std::string name;  // display name
    StringSet detector_ids;
    StyleKind style = StyleKind::Solid;
    FillColour fill = FillColour::Black;
    bool redact_private_ips = true;  // false lets the private IPv4 ranges through
    bool suggest_chrome_scrub = false;
};

// The ids of all built-in detectors of exactly `severity`.
StringSet detector_ids_with_severity(Severity severity);

Profile pentest_report_profile();

// "pentest-report", "client-demo", "public-blog", in that order.
std::vector<Profile> builtin_profiles();

// The built-in profile with `id`; any other id gives "pentest-report".
Profile find_profile(std::string_view id);

}  // namespace veilmark

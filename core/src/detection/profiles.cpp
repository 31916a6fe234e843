#include "detection/profiles.h"

#include "detection/registry.h"

namespace veilmark {

StringSet detector_ids_with_severity(Severity severity) {
    const DetectorRegistry registry = build_builtin_detectors(Allowlist{});
    StringSet ids;
    for (const auto& detector : registry.detectors) {
        if (detector->severity() == severity) ids.emplace(detector->id());
    }
    return ids;
}

Profile pentest_report_profile() {
    Profile profile;
    profile.id = "pentest-report";
    profile.name = "Pentest Report";
    profile.detector_ids = detector_ids_with_severity(Severity::Secret);
    profile.detector_ids.merge(detector_ids_with_severity(Severity::Identifier));
    profile.style = StyleKind::Labeled;
    profile.fill = FillColour::Black;
    profile.redact_private_ips = true;
    profile.suggest_chrome_scrub = false;
    return profile;
}

std::vector<Profile> builtin_profiles() {
    std::vector<Profile> profiles;
    profiles.push_back(pentest_report_profile());

    Profile demo;
    demo.id = "client-demo";
    demo.name = "Client Demo";
    demo.detector_ids = detector_ids_with_severity(Severity::Secret);
    for (std::string_view id : {"hostname", "email", "ipv4"}) demo.detector_ids.emplace(id);
    demo.style = StyleKind::Solid;
    demo.fill = FillColour::Black;
    demo.redact_private_ips = false;
    demo.suggest_chrome_scrub = false;
    profiles.push_back(std::move(demo));

    Profile blog;
    blog.id = "public-blog";
    blog.name = "Public / Blog";
    blog.detector_ids = detector_ids_with_severity(Severity::Secret);
    blog.detector_ids.merge(detector_ids_with_severity(Severity::Identifier));
    blog.detector_ids.merge(detector_ids_with_severity(Severity::Contextual));
    blog.style = StyleKind::Solid;
    blog.fill = FillColour::Black;
    blog.redact_private_ips = true;
    blog.suggest_chrome_scrub = true;
    profiles.push_back(std::move(blog));
    return profiles;
}

Profile find_profile(std::string_view id) {
    for (Profile& profile : builtin_profiles()) {
        if (profile.id == id) return std::move(profile);
    }
    return pentest_report_profile();
}

}  // namespace veilmark

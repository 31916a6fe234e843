/*
 * Builds the built-in redaction profiles, each a set of detector ids plus style, fill and
 * private-address settings. The id sets come mainly from the detector registry, filtered by
 * severity, so a detector whose severity changes moves between profiles without an edit here. A
 * table pairs each profile id with its builder, and both listing and lookup go through it.
 */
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

namespace {

Profile client_demo_profile() {
    Profile demo;
    demo.id = "client-demo";
    demo.name = "Client Demo";
    demo.detector_ids = detector_ids_with_severity(Severity::Secret);
    // These ids are added whatever their severity. They are plain strings that must match the
    // detector ids exactly, as emplace would accept a misspelled one.
    for (std::string_view id : {"hostname", "email", "ipv4"}) demo.detector_ids.emplace(id);
    demo.style = StyleKind::Solid;
    demo.fill = FillColour::Black;
    demo.redact_private_ips = false;
    demo.suggest_chrome_scrub = false;
    return demo;
}

Profile public_blog_profile() {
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
    return blog;
}

// The id here repeats the one the builder sets; if they differed, looking up a listed profile by
// its own id would return the fallback.
struct ProfileRow {
    std::string_view id;
    Profile (*build)();
};

// List order is the order the page shows them in.
constexpr ProfileRow kProfiles[] = {
    {"pentest-report", pentest_report_profile},
    {"client-demo", client_demo_profile},
    {"public-blog", public_blog_profile},
};

}  // namespace

// Costs six registry builds per call, one per severity set: two, one and three.
std::vector<Profile> builtin_profiles() {
    std::vector<Profile> profiles;
    for (const ProfileRow& row : kProfiles) profiles.push_back(row.build());
    return profiles;
}

Profile find_profile(std::string_view id) {
    // Builds only the profile asked for: each build compiles the catalogue for its sets.
    for (const ProfileRow& row : kProfiles) {
        if (row.id == id) return row.build();
    }
    // An unknown or empty id yields the pentest report profile, so callers cannot tell a failed
    // lookup from a real match except by comparing ids.
    return pentest_report_profile();
}

}  // namespace veilmark

/*
 * Pins the built-in redaction profiles: the size of each severity's id set, the contents and order
 * of the profile table, and lookup by id. The counts hang together: 14 secret and 11 identifier
 * ids make the 25 of the first profile, and the two contextual ones bring the third to 27. Adding
 * a detector or moving it to another severity therefore means updating several of these numbers at
 * once.
 */
#include "core/detection/profiles.h"

#include <gtest/gtest.h>

#include "core/detection/kinds.h"

namespace veilmark {
namespace {

TEST(Profiles, SeveritySets) {
    EXPECT_EQ(detector_ids_with_severity(Severity::Contextual),
              (StringSet{"macHomePath", "windowsProfilePath"}));
    EXPECT_EQ(detector_ids_with_severity(Severity::Secret).size(), 14u);
    EXPECT_EQ(detector_ids_with_severity(Severity::Identifier).size(), 11u);
}

TEST(Profiles, BuiltinTable) {
    struct Expected {
        const char* id;
        const char* name;
        std::size_t detectors;
        StyleKind style;
        bool redact_private_ips;
        bool suggest_chrome_scrub;
    };
    const Expected kExpected[] = {
        {"pentest-report", "Pentest Report", 25, StyleKind::Labeled, true, false},
        {"client-demo", "Client Demo", 17, StyleKind::Solid, false, false},
        {"public-blog", "Public / Blog", 27, StyleKind::Solid, true, true},
    };
    const auto profiles = builtin_profiles();
    // Stops the test on a size mismatch, since the loop indexes kExpected and the checks after it
    // index profiles by position.
    ASSERT_EQ(profiles.size(), std::size(kExpected));
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const Profile& p = profiles[i];
        const Expected& e = kExpected[i];
        EXPECT_EQ(p.id, e.id);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.detector_ids.size(), e.detectors) << p.id;
        EXPECT_EQ(p.style, e.style) << p.id;
        EXPECT_EQ(p.fill, FillColour::Black) << p.id;
        EXPECT_EQ(p.redact_private_ips, e.redact_private_ips) << p.id;
        EXPECT_EQ(p.suggest_chrome_scrub, e.suggest_chrome_scrub) << p.id;
        // The counts above would not notice a misspelled id; turning each one back into a detector
        // kind does.
        for (const std::string& id : p.detector_ids)
            EXPECT_TRUE(detector_kind_from_id(id).has_value()) << id;
    }
    const StringSet& pentest = profiles[0].detector_ids;
    EXPECT_FALSE(pentest.contains("macHomePath"));
    EXPECT_TRUE(pentest.contains("phoneE164"));
    const StringSet& demo = profiles[1].detector_ids;
    for (const char* id : {"hostname", "email", "ipv4", "privateKey", "connectionString"}) {
        EXPECT_TRUE(demo.contains(id)) << id;
    }
    // These ten ids and the 17 expected in the table add up to the 27 of public-blog.
    for (const char* id : {"ipv6", "macAddress", "uncPath", "uuid", "sensitiveURLParam", "iban",
                           "creditCard", "phoneE164", "macHomePath", "windowsProfilePath"}) {
        EXPECT_FALSE(demo.contains(id)) << id;
    }
}

TEST(Profiles, FindFallsBackToPentestReport) {
    for (const Profile& listed : builtin_profiles()) {
        const Profile found = find_profile(listed.id);
        EXPECT_EQ(found.id, listed.id);
        EXPECT_EQ(found.name, listed.name);
        EXPECT_EQ(found.detector_ids, listed.detector_ids);
        EXPECT_EQ(found.style, listed.style);
        EXPECT_EQ(found.redact_private_ips, listed.redact_private_ips);
        EXPECT_EQ(found.suggest_chrome_scrub, listed.suggest_chrome_scrub);
    }
    // Lookup is exact: a different case, a trailing space or an empty id is not matched and yields
    // the pentest-report profile instead of an error.
    for (const char* id : {"", "Client-Demo", "nope", "public-blog "}) {
        const Profile p = find_profile(id);
        EXPECT_EQ(p.id, "pentest-report") << id;
        EXPECT_EQ(p.detector_ids.size(), 25u);
    }
}

}  // namespace
}  // namespace veilmark

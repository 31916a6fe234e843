#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/detection/kinds.h"
#include "core/detection/registry.h"
#include "core/detection/tests/test_support.h"

namespace veilmark {
namespace {

TEST(Catalogue, PatternTextsHaveTheirExactByteLengths) {
    // A wrong escape or a dropped character changes a pattern's length.
    const std::size_t kLengths[] = {42, 96, 63, 134, 90, 75, 65, 61, 56, 77, 66,
                                    62, 66, 80, 43,  40, 36, 26, 76, 42, 57, 57,
                                    57, 85, 68, 52,  82, 94, 59, 38, 28, 25, 37};
    const auto patterns = catalogue_patterns();
    ASSERT_EQ(patterns.size(), std::size(kLengths));
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(patterns[i].text.size(), kLengths[i])
            << "pattern " << i << ": " << patterns[i].text;
    }
    EXPECT_EQ(private_key_begin_pattern().size(), 42u);
    EXPECT_EQ(private_key_end_pattern().size(), 40u);
}

TEST(Catalogue, CaptureGroupsAndValidatorsFollowTheTable) {
    struct Row {
        DetectorKind kind;
        std::vector<std::size_t> groups;
        bool validated;
    };
    const Row kRows[] = {
        {DetectorKind::AwsSecretKey, {1}, false},
        {DetectorKind::AuthHeader, {1}, false},
        {DetectorKind::HashBlob, {0, 0, 0, 1}, false},
        {DetectorKind::PasswordInContext, {1, 1, 1}, false},
        {DetectorKind::Ipv4, {0}, true},
        {DetectorKind::Ipv6, {0}, true},
        {DetectorKind::MacAddress, {0, 0}, false},
        {DetectorKind::Hostname, {0}, true},
        {DetectorKind::SensitiveUrlParam, {1}, false},
        {DetectorKind::Iban, {0}, true},
        {DetectorKind::CreditCard, {0}, true},
        {DetectorKind::MacHomePath, {1}, true},
        {DetectorKind::WindowsProfilePath, {1}, true},
        {DetectorKind::Jwt, {0}, false},
    };
    for (const Row& row : kRows) {
        const auto& detector = dynamic_cast<const RegexDetector&>(testing::detector_of(row.kind));
        ASSERT_EQ(detector.patterns().size(), row.groups.size()) << detector.id();
        for (std::size_t i = 0; i < row.groups.size(); ++i) {
            EXPECT_EQ(detector.patterns()[i].group, row.groups[i])
                << detector.id() << " pattern " << i;
            EXPECT_EQ(detector.patterns()[i].validator != nullptr, row.validated) << detector.id();
        }
    }
}

TEST(Catalogue, RegistryListsTheDetectorsInRegistryOrder) {
    const char* const kIds[] = {"privateKey",
                                "jwt",
                                "awsAccessKey",
                                "awsSecretKey",
                                "githubToken",
                                "stripeKey",
                                "apiKey",
                                "slackToken",
                                "googleAPIKey",
                                "authHeader",
                                "hashBlob",
                                "windowsSID",
                                "passwordInContext",
                                "connectionString",
                                "ipv4",
                                "ipv6",
                                "macAddress",
                                "hostname",
                                "uncPath",
                                "email",
                                "uuid",
                                "sensitiveURLParam",
                                "iban",
                                "creditCard",
                                "phoneE164",
                                "macHomePath",
                                "windowsProfilePath"};
    const DetectorRegistry registry = build_builtin_detectors(Allowlist{{"x"}, true});
    ASSERT_EQ(registry.detectors.size(), std::size(kIds));
    std::size_t pattern_total = 0;
    for (std::size_t i = 0; i < registry.detectors.size(); ++i) {
        const Detector& detector = *registry.detectors[i];
        EXPECT_EQ(detector.id(), kIds[i]);
        EXPECT_EQ(detector.id(), detector_kind_id(detector.kind()));
        pattern_total += dynamic_cast<const RegexDetector&>(detector).patterns().size();
    }
    EXPECT_EQ(pattern_total, 33u);
    EXPECT_TRUE(registry.allowlist.allow_private_ips);
    EXPECT_TRUE(registry.allowlist.values.contains("x"));
}

TEST(Catalogue, SeveritiesSplitFourteenElevenTwo) {
    int counts[kSeverityCount] = {};
    for (const auto& detector : testing::shared_registry().detectors) {
        ++counts[static_cast<int>(detector->severity())];
        const int kind = static_cast<int>(detector->kind());
        const Severity expected = kind <= 13   ? Severity::Secret
                                  : kind <= 24 ? Severity::Identifier
                                               : Severity::Contextual;
        EXPECT_EQ(detector->severity(), expected) << detector->id();
        EXPECT_EQ(detector->is_not_contextual(), expected != Severity::Contextual);
    }
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 11);
    EXPECT_EQ(counts[2], 14);
}

TEST(Catalogue, NameTablesAreTotalAndLookupsRoundTrip) {
    std::set<std::string_view> ids;
    for (int k = 0; k < kDetectorKindCount; ++k) {
        const auto kind = static_cast<DetectorKind>(k);
        EXPECT_FALSE(detector_kind_display_name(kind).empty());
        ids.insert(detector_kind_id(kind));
        EXPECT_EQ(detector_kind_from_id(detector_kind_id(kind)), kind);
    }
    EXPECT_EQ(ids.size(), 27u);
    EXPECT_EQ(detector_kind_display_name(DetectorKind::HashBlob), "Hash / NTLM");
    EXPECT_EQ(detector_kind_display_name(DetectorKind::MacHomePath), "macOS home path (username)");
    EXPECT_EQ(detector_kind_id(DetectorKind::GoogleApiKey), "googleAPIKey");
    EXPECT_FALSE(detector_kind_from_id("Ipv4").has_value());
    EXPECT_FALSE(detector_kind_from_id("").has_value());
    EXPECT_EQ(severity_display_name(Severity::Contextual), "Contextual");
    EXPECT_EQ(severity_display_name(Severity::Identifier), "Identifier");
    EXPECT_EQ(severity_display_name(Severity::Secret), "Secret");
}

}  // namespace
}  // namespace veilmark

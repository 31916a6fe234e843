#include "core/detection/allowlist.h"

#include <gtest/gtest.h>

#include <string>

#include "core/detection/registry.h"
#include "core/detection/scan.h"

namespace veilmark {
namespace {

// Whether a built-in rule drops `value` found inside `line` (the value's first occurrence).
bool dropped(DetectorKind kind, std::string_view value, std::string_view line,
             bool allow_private_ips) {
    const std::size_t start = line.find(value);
    EXPECT_NE(start, std::string_view::npos);
    return is_allowlisted(kind, value, line, start, start + value.size(), allow_private_ips);
}

TEST(BuiltinAllowlist, Ipv4Ranges) {
    struct Case {
        const char* address;
        bool strict;      // dropped when private ranges must be redacted
        bool permissive;  // dropped when private ranges are let through
    };
    const Case kCases[] = {
        {"203.0.113.7", true, true},      {"198.51.100.250", true, true},
        {"192.0.2.1", true, true},        {"127.255.255.255", true, true},
        {"0.0.0.0", true, true},          {"203.0.114.7", false, false},
        {"128.0.0.1", false, false},      {"0.0.0.1", false, false},
        {"10.1.2.3", false, true},        {"172.31.255.255", false, true},
        {"192.168.0.1", false, true},     {"172.16.0.0", false, true},
        {"172.32.0.1", false, false},     {"192.169.0.1", false, false},
        {"172.15.255.255", false, false}, {"169.254.1.1", false, false},
    };
    for (const Case& c : kCases) {
        const std::string line = std::string("host ") + c.address + " up";
        EXPECT_EQ(dropped(DetectorKind::Ipv4, c.address, line, false), c.strict) << c.address;
        EXPECT_EQ(dropped(DetectorKind::Ipv4, c.address, line, true), c.permissive) << c.address;
    }
}

TEST(BuiltinAllowlist, VersionContext) {
    struct Case {
        const char* line;
        bool dropped;
    };
    const Case kCases[] = {
        {"version 45.4.2.1", true},
        {"v 45.4.2.1", true},
        {"Release V  45.4.2.1", true},
        {"(version 45.4.2.1)", true},
        {"Version: 45.4.2.1", false},
        {"dev 45.4.2.1", false},
        {"45.4.2.1-RC2 build", true},
        {"45.4.2.1-beta", true},
        {"45.4.2.1-Alpha.3", true},
        {"45.4.2.1 -rc", false},
        {"45.4.2.1-release", false},
        {"conversion 45.4.2.1", false},
        // Non-ASCII separators, case folding beyond ASCII and white space before the number.
        {"\u2003version\u3000 \t 45.4.2.1", true},
        {"x\U0001F600VERſION 45.4.2.1", true},
        {"déversion 45.4.2.1", true},
        {"aversion 45.4.2.1", false},
        {"é v 45.4.2.1", true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(dropped(DetectorKind::Ipv4, "45.4.2.1", c.line, true), c.dropped) << c.line;
}

TEST(BuiltinAllowlist, Ipv6HostnamesAndEmail) {
    struct Case {
        DetectorKind kind;
        const char* value;
        bool dropped;
    };
    const Case kCases[] = {
        {DetectorKind::Ipv6, "2001:DB8::1", true},
        {DetectorKind::Ipv6, "2001:0db8:0:0:0:0:0:1", true},
        {DetectorKind::Ipv6, "::", true},
        {DetectorKind::Ipv6, "::1", true},
        {DetectorKind::Ipv6, "fe80::1", false},
        {DetectorKind::Ipv6, "2001:db9::1", false},
        {DetectorKind::Hostname, "api.example.com", true},
        {DetectorKind::Hostname, "example.net", true},
        {DetectorKind::Hostname, "build.test", true},
        {DetectorKind::Hostname, "Build.TEST", true},
        {DetectorKind::Hostname, "x.invalid", true},
        {DetectorKind::Hostname, "localhost", true},
        {DetectorKind::Hostname, "myexample.com", false},
        {DetectorKind::Hostname, "app.localhost", false},
        {DetectorKind::Hostname, "example.co", false},
        {DetectorKind::Email, "ann@mail.example.org", true},
        {DetectorKind::Email, "ann@Example.COM", true},
        {DetectorKind::Email, "ann@corp.org", false},
        {DetectorKind::MacAddress, "00:00:5e:00:53:01", false},
        {DetectorKind::Uuid, "example.com", false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(dropped(c.kind, c.value, c.value, false), c.dropped) << c.value;
}

TEST(UserAllowlist, ExactValueIgnoringCase) {
    const Allowlist allowlist =
        make_allowlist({"Build-01.Corp.Internal", "STRASSE.example", "x"}, false);
    EXPECT_TRUE(allowlist.values.contains("build-01.corp.internal"));
    EXPECT_TRUE(allowlist.contains_value("BUILD-01.corp.internal"));
    EXPECT_FALSE(allowlist.contains_value("build-01.corp.internal.evil"));
    EXPECT_FALSE(allowlist.contains_value("01.corp.internal"));
    EXPECT_FALSE(Allowlist{}.contains_value(""));
    // Full Unicode lower-casing on both sides.
    const Allowlist unicode = make_allowlist({"ÀDMIN.CORP.IO"}, false);
    EXPECT_TRUE(unicode.contains_value("àdmin.corp.io"));
}

TEST(KeptSpans, UserAndBuiltinAllowlistsApplyInRegistryOrder) {
    const DetectorRegistry registry =
        build_builtin_detectors(make_allowlist({"DB.Prod.Internal"}, false));
    StringSet ids{"ipv4", "hostname", "email", "uncPath"};
    const auto selected = select_detectors(registry, ids);
    const std::string line = "db.prod.internal 10.0.0.1 192.0.2.5 ops@corp.io ops@example.com";
    const auto spans = find_kept_spans(registry, selected, line);
    ASSERT_TRUE(spans.has_value()) << spans.error();
    std::vector<std::string> seen;
    for (const KeptSpan& kept : *spans) {
        seen.push_back(std::string(kept.detector->id()) + "=" +
                       std::string(line.substr(kept.span.start, kept.span.end - kept.span.start)));
    }
    const std::vector<std::string> expected = {"ipv4=10.0.0.1", "hostname=corp.io",
                                               "email=ops@corp.io"};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace veilmark

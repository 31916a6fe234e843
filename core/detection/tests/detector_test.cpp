#include "core/detection/detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/registry.h"
#include "core/detection/tests/test_support.h"

namespace veilmark {
namespace {

using testing::repeat;
using testing::span_texts;
using Texts = std::vector<std::string>;

// Token-shaped values are assembled here so no literal token sits in the repository.
std::string alnum(int n) {
    return repeat("aB3", n).substr(0, static_cast<std::size_t>(n));
}
std::string hex(int n) {
    return repeat("0123456789abcdef", n).substr(0, static_cast<std::size_t>(n));
}

TEST(DetectorSpans, EachDetectorFindsItsValuesAndSkipsLookalikes) {
    struct Case {
        const char* name;
        DetectorKind kind;
        std::string line;
        Texts expected;
    };
    const std::string jwt = std::string("ey") + "J" + alnum(12) + "." + alnum(14) + "." + alnum(10);
    const std::string aws = std::string("AK") + "IA" + repeat("Q7", 8);
    const std::string secret40 = repeat("abcd/+EFGH", 4);
    const std::string classic = std::string("gh") + "p_" + alnum(36);
    const std::string fine_grained = std::string("github") + "_pat_" + alnum(60);
    const std::string stripe = std::string("sk") + "_live_" + alnum(24);
    const std::string anthropic = std::string("sk") + "-ant-" + alnum(30);
    const std::string slack = std::string("xo") + "xb-" + repeat("1234-", 3) + "abc";
    const std::string google = std::string("AI") + "za" + alnum(35);
    const std::string bearer = alnum(20) + "._-";
    const std::string dump = "Administrator:500:" + hex(32) + ":" + hex(32) + ":::";
    const Case kCases[] = {
        {"pem begin",
         DetectorKind::PrivateKey,
         "-----BEGIN OPENSSH PRIVATE KEY-----",
         {"-----BEGIN OPENSSH PRIVATE KEY-----"}},
        {"pem public key", DetectorKind::PrivateKey, "-----BEGIN PUBLIC KEY-----", {}},
        {"jwt", DetectorKind::Jwt, "token=" + jwt + " ok", {jwt}},
        {"jwt glued to a word", DetectorKind::Jwt, "x" + jwt, {}},
        {"aws access key", DetectorKind::AwsAccessKey, "id " + aws, {aws}},
        {"aws access key after a letter", DetectorKind::AwsAccessKey, "x" + aws, {}},
        {"aws secret is group 1",
         DetectorKind::AwsSecretKey,
         "AWS_SECRET_ACCESS_KEY = \"" + secret40 + "\"",
         {secret40}},
        {"aws secret of 41 chars", DetectorKind::AwsSecretKey, "secret: " + secret40 + "x", {}},
        {"github classic", DetectorKind::GithubToken, classic, {classic}},
        {"github classic too short",
         DetectorKind::GithubToken,
         classic.substr(0, classic.size() - 1),
         {}},
        {"github fine-grained", DetectorKind::GithubToken, "t=" + fine_grained, {fine_grained}},
        {"stripe", DetectorKind::StripeKey, stripe, {stripe}},
        {"api key with infix", DetectorKind::ApiKey, "key " + anthropic, {anthropic}},
        {"slack", DetectorKind::SlackToken, slack, {slack}},
        {"google", DetectorKind::GoogleApiKey, "k=" + google, {google}},
        {"bearer is group 1",
         DetectorKind::AuthHeader,
         "Authorization: Bearer " + bearer,
         {bearer}},
        {"bearer glued to a word", DetectorKind::AuthHeader, "xBearer " + bearer, {}},
        {"64 hex digits are one span", DetectorKind::HashBlob, "sha256 " + hex(64), {hex(64)}},
        {"48 hex digits are none", DetectorKind::HashBlob, hex(48), {}},
        {"ntlm pair keeps the pair only",
         DetectorKind::HashBlob,
         hex(32) + ":" + hex(32),
         {hex(32) + ":" + hex(32)}},
        {"hash dump line is one span", DetectorKind::HashBlob, dump, {dump}},
        {"ntlm keyword is group 1", DetectorKind::HashBlob, "NTLM: " + hex(40), {hex(40)}},
        {"sid",
         DetectorKind::WindowsSid,
         "S-1-5-21-3623811015-3361044348-30300820-1013",
         {"S-1-5-21-3623811015-3361044348-30300820-1013"}},
        {"sid with three numbers",
         DetectorKind::WindowsSid,
         "S-1-5-21-3623811015-3361044348-30300820",
         {}},
        {"password is group 1", DetectorKind::PasswordInContext, "password: hunter2", {"hunter2"}},
        {"pass equals", DetectorKind::PasswordInContext, "DB_PASS=s3cr3t!", {"s3cr3t!"}},
        {"dash p", DetectorKind::PasswordInContext, "mysql -u root -p Tr0ub4dor", {"Tr0ub4dor"}},
        {"dash p after a letter", DetectorKind::PasswordInContext, "x-p Tr0ub4dor", {}},
        {"connection string",
         DetectorKind::ConnectionString,
         "url postgresql://app:pw@db:5432/x",
         {"postgresql://app:pw@db:5432/x"}},
        {"ipv4", DetectorKind::Ipv4, "from 45.4.2.1 via", {"45.4.2.1"}},
        {"ipv4 octet above 255", DetectorKind::Ipv4, "from 45.4.2.256 via", {}},
        {"ipv4 with a fifth part", DetectorKind::Ipv4, "1.2.3.4.5", {}},
        {"ipv6",
         DetectorKind::Ipv6,
         "gw fe80::1ff:fe23:4567:890a up",
         {"fe80::1ff:fe23:4567:890a"}},
        {"clock time is no ipv6", DetectorKind::Ipv6, "at 12:30", {}},
        {"both mac forms in start order",
         DetectorKind::MacAddress,
         "aa-bb-cc-dd-ee-ff then 00:1A:2B:3C:4D:5E",
         {"aa-bb-cc-dd-ee-ff", "00:1A:2B:3C:4D:5E"}},
        {"hostname skips file names",
         DetectorKind::Hostname,
         "see report.pdf on api.corp.io",
         {"api.corp.io"}},
        {"email", DetectorKind::Email, "mail bob.smith+x@corp.io now", {"bob.smith+x@corp.io"}},
        {"unc at line start",
         DetectorKind::UncPath,
         "\\\\srv01\\share$\\dir\\f.txt",
         {"\\\\srv01\\share$\\dir\\f.txt"}},
        {"unc after space", DetectorKind::UncPath, "open \\\\srv\\share", {"\\\\srv\\share"}},
        {"unc after a letter", DetectorKind::UncPath, "x\\\\srv\\share", {}},
        {"two url params",
         DetectorKind::SensitiveUrlParam,
         "https://h/p?token=abc123&key=def#frag",
         {"abc123", "def"}},
        {"uuid",
         DetectorKind::Uuid,
         "id 3f2b8c1e-9d4a-4e6b-8f21-7c5d9e0a1b2c.",
         {"3f2b8c1e-9d4a-4e6b-8f21-7c5d9e0a1b2c"}},
        {"iban", DetectorKind::Iban, "IBAN GB82WEST12345698765432", {"GB82WEST12345698765432"}},
        {"iban with a wrong digit", DetectorKind::Iban, "IBAN GB82WEST12345698765433", {}},
        {"card in groups",
         DetectorKind::CreditCard,
         "card 4111 1111 1111 1111",
         {"4111 1111 1111 1111"}},
        {"card failing luhn", DetectorKind::CreditCard, "card 4111 1111 1111 1112", {}},
        {"phone", DetectorKind::PhoneE164, "call +14155550132 now", {"+14155550132"}},
        {"mac home user is group 1", DetectorKind::MacHomePath, "/Users/alice/Library", {"alice"}},
        {"mac home shared", DetectorKind::MacHomePath, "/Users/Shared/x", {}},
        // The second path's look-behind sees the end of the first match: searching a substring
        // instead of the whole line with an offset would wrongly find "bob".
        {"look-behind sees the previous match",
         DetectorKind::MacHomePath,
         "/Users/alice/Users/bob",
         {"alice"}},
        {"windows profile", DetectorKind::WindowsProfilePath, "C:\\Users\\jdoe\\AppData", {"jdoe"}},
        {"windows public profile", DetectorKind::WindowsProfilePath, "C:\\Users\\Public\\x", {}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(span_texts(c.kind, c.line), c.expected) << c.name;
    }
}

TEST(DetectorSpans, OffsetsAreUtf8Bytes) {
    const std::string line = "Grüße: password: hunter2";
    const SpanResult spans = testing::detector_of(DetectorKind::PasswordInContext).detect(line);
    EXPECT_EQ(spans, (std::vector<Span>{{line.size() - 7, line.size()}}));
}

TEST(DetectorSpans, ClassesAreUnicodeAware) {
    // \w covers letters beyond ASCII, so an address glued to one is not an address.
    EXPECT_EQ(
        span_texts(DetectorKind::AwsAccessKey, std::string("é") + "AK" + "IA" + repeat("Q7", 8)),
        Texts{});
    // \s covers the no-break space.
    EXPECT_EQ(span_texts(DetectorKind::PasswordInContext, "password:\u00a0hunter2"),
              Texts{"hunter2"});
}

TEST(DetectorSpans, IllFormedUtf8NeverFailsTheLine) {
    struct Case {
        std::string line;
        Texts expected;
    };
    const Case kCases[] = {
        {"\xff\xfe password: hunter2 \xc3", {"hunter2"}},
        {"password: ab\xff"
         "cd",
         {"ab"}},
        {std::string("\xed\xa0\x80 password: x1\0y", 18), {std::string("x1\0y", 4)}},
        {"\xf4\x90\x80\x80", {}},
        {"\x80", {}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(span_texts(DetectorKind::PasswordInContext, c.line), c.expected);
        for (const auto& detector : testing::shared_registry().detectors) {
            EXPECT_TRUE(detector->detect(c.line).has_value()) << detector->id();
        }
    }
}

TEST(DetectorSpans, LongRepetitionsOutgrowTheDefaultEngineStack) {
    // Each further part of a UNC path is one more iteration of a repeated group; the engine's
    // default stack held about a thousand.
    const std::string path = "\\\\srv\\share" + repeat("\\x", 20000);
    EXPECT_EQ(span_texts(DetectorKind::UncPath, "open " + path + " now"), Texts{path});
}

TEST(DetectorSpans, EmptyTextGivesNothing) {
    for (const auto& detector : testing::shared_registry().detectors) {
        EXPECT_EQ(detector->detect(""), std::vector<Span>{}) << detector->id();
    }
}

TEST(SpanOrder, SortsByStartThenLongerFirstAndDropsNested) {
    struct Case {
        std::vector<Span> input;
        std::vector<Span> sorted;
        std::vector<Span> kept;
    };
    const Case kCases[] = {
        {{{3, 9}, {3, 12}, {1, 4}}, {{1, 4}, {3, 12}, {3, 9}}, {{1, 4}, {3, 12}}},
        {{{5, 8}, {5, 8}}, {{5, 8}, {5, 8}}, {{5, 8}}},
        {{{0, 5}, {3, 9}}, {{0, 5}, {3, 9}}, {{0, 5}, {3, 9}}},
        {{{2, 3}, {0, 10}, {4, 6}}, {{0, 10}, {2, 3}, {4, 6}}, {{0, 10}}},
        // Contained by an earlier kept span that is not the latest one.
        {{{0, 10}, {2, 12}, {5, 9}}, {{0, 10}, {2, 12}, {5, 9}}, {{0, 10}, {2, 12}}},
        {{{4, 4}, {4, 4}, {1, 3}}, {{1, 3}, {4, 4}, {4, 4}}, {{1, 3}, {4, 4}}},
    };
    for (const Case& c : kCases) {
        std::vector<Span> spans = c.input;
        sort_spans(spans);
        EXPECT_EQ(spans, c.sorted);
        drop_nested_spans(spans);
        EXPECT_EQ(spans, c.kept);
    }
}

TEST(SpanOrder, ManySpansSortStably) {
    std::vector<Span> spans;
    for (std::size_t i = 0; i < 50; ++i) spans.push_back({(i * 7) % 13, 20 + (i % 3)});
    sort_spans(spans);
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const Span& a = spans[i - 1];
        const Span& b = spans[i];
        EXPECT_TRUE(a.start < b.start || (a.start == b.start && a.end >= b.end));
    }
}

std::vector<DetectorPattern> compile_all(std::initializer_list<const char*> texts) {
    std::vector<DetectorPattern> patterns;
    for (const char* text : texts)
        patterns.push_back({CompiledRegex::compile_constant(text), 0, nullptr, nullptr});
    return patterns;
}

TEST(DetectorSpans, EngineErrorFailsTheWholeLineWithTheEnginesReason) {
    // The second alternative backtracks exponentially and hits the engine's match limit after
    // the first alternative has matched: the span found before the failure does not make the
    // line look searched.
    const RegexDetector detector = new_regex_detector(DetectorKind::Jwt, Severity::Secret,
                                                      compile_all({"x|(?:(?:a|a)+)+c", "y"}));
    const std::string line = "x y " + repeat("a", 40) + "b c";
    const SpanResult spans = detector.detect(line);
    ASSERT_FALSE(spans.has_value());
    EXPECT_EQ(spans.error(), "jwt search failed: match limit exceeded");
    EXPECT_EQ(detector.detect_exhaustive(line), spans);
}

TEST(DetectorSpans, EmptyMatchesMoveOnByOneCharacter) {
    const RegexDetector detector =
        new_regex_detector(DetectorKind::Jwt, Severity::Secret, compile_all({"b*"}));
    // Empty matches at 0 and 1 (before the two-byte é), the run at 3..5, and an empty match at
    // 5 that the run contains.
    EXPECT_EQ(detector.detect("a\u00e9bb"), (std::vector<Span>{{0, 0}, {1, 1}, {3, 5}}));
}

TEST(Regex, CompileErrorsAreValuesAndMatchAnywhereWorks) {
    const auto bad = CompiledRegex::compile("(unclosed");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("regex compile error"), std::string::npos);
    const auto good = CompiledRegex::compile(private_key_end_pattern());
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->matches_anywhere("x -----END RSA PRIVATE KEY----- y"), true);
    EXPECT_EQ(good->matches_anywhere("-----END PUBLIC KEY-----"), false);
    EXPECT_EQ(good->matches_anywhere(""), false);
    const auto runaway = CompiledRegex::compile("(?:(?:a|a)+)+c");
    ASSERT_TRUE(runaway.has_value());
    const auto failed = runaway->matches_anywhere(std::string(40, 'a') + "b c");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "match limit exceeded");
}

}  // namespace
}  // namespace veilmark

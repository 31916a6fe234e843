// The prefilters and the skipping of long class runs only save work: every detector must answer
// exactly as the engine's own search over every pattern does. Checked over the benchmark corpus
// and over lines assembled from the pieces the patterns are built of, where near-misses are
// common.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/detection/corpus.h"
#include "core/detection/line_features.h"
#include "core/detection/registry.h"
#include "core/detection/tests/test_support.h"

using veilmark::testing::repeat;

namespace veilmark {
namespace {

std::string hex32() {
    return repeat("0123456789abcdef", 2);
}

std::string fuzz_line(bench::CorpusRandom& r) {
    static const char* const kPieces[] = {
        "-----BEGIN ",
        "RSA ",
        "PRIVATE KEY-----",
        "eyJ",
        "AKIA",
        "ASIA",
        "secret",
        "SECRET",
        "aws_secret",
        "=",
        ":",
        "\"",
        "'",
        " ",
        "  ",
        "\t",
        "gh",
        "p_",
        "github_pat_",
        "github",
        "gho_",
        "sk",
        "_live_",
        "_test_",
        "sk-",
        "ant-",
        "xox",
        "b-",
        "AIza",
        "Bearer ",
        "Basic ",
        "ntlm",
        "NT HASH",
        "hash",
        ":::",
        "S-1-5-21-",
        "password",
        "Pass",
        "-p",
        "mysql://",
        "redis://",
        "@",
        "/",
        "\\",
        "\\\\",
        ".",
        "..",
        "-",
        "_",
        "+",
        "?",
        "&",
        "#",
        "token=",
        "key=",
        "/Users/",
        "C:\\Users\\",
        "Shared",
        "Public",
        "::",
        "fe80",
        "2001:db8:",
        "4111",
        " 1111",
        "-1111",
        "GB82",
        "WEST",
        "+1415",
        "version ",
        "v",
        "-rc",
        ".com",
        ".pdf",
        "example",
        ".test",
        "0123456789abcdef",
        "ABCDEF0123456789",
        "0123456789",
        "aB3xY9",
        "é",
        "\xc3",
        "\xff",
    };
    std::string line;
    const std::size_t pieces = 1 + r.below(24);
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t kind = r.below(6);
        if (kind == 0) {
            line += r.chars("0123456789abcdefABCDEF:.-", 1 + r.below(40));
        } else if (kind == 1) {
            // Long enough for every token pattern's repeat counts.
            line += r.chars("aZ09_-/+=.", 1 + r.below(70));
        } else {
            line += r.pick(kPieces);
        }
    }
    return line;
}

void expect_same_answers(const std::string& line) {
    for (const auto& detector : testing::shared_registry().detectors) {
        const auto& regex_detector = dynamic_cast<const RegexDetector&>(*detector);
        const SpanResult answer = regex_detector.detect(line);
        ASSERT_TRUE(answer.has_value()) << detector->id() << ": " << answer.error();
        ASSERT_EQ(answer, regex_detector.detect_exhaustive(line))
            << detector->id() << " on line: " << line;
    }
}

// The smallest value each pattern accepts: a prefilter threshold that is one too strict skips
// exactly these.
TEST(Prefilters, KeepTheSmallestValueOfEveryPattern) {
    struct Case {
        DetectorKind kind;
        std::string line;
    };
    const std::string a10 = repeat("a", 10);
    const Case kCases[] = {
        {DetectorKind::PrivateKey, "-----BEGIN PRIVATE KEY-----"},
        {DetectorKind::Jwt,
         "ey"
         "J" +
             a10 + "." + a10 + "." + a10},
        {DetectorKind::AwsAccessKey,
         "AN"
         "VA" +
             repeat("Z", 16)},
        {DetectorKind::AwsSecretKey, "secret=" + repeat("/", 40)},
        {DetectorKind::GithubToken,
         "gh"
         "s_" +
             repeat("a", 36)},
        {DetectorKind::GithubToken,
         "github"
         "_pat_" +
             repeat("_", 60)},
        {DetectorKind::StripeKey,
         "rk"
         "_test_" +
             repeat("a", 20)},
        {DetectorKind::ApiKey,
         "sk"
         "-" +
             repeat("-", 20)},
        {DetectorKind::SlackToken,
         "xo"
         "xs-" +
             repeat("-", 10)},
        {DetectorKind::GoogleApiKey,
         "AI"
         "za" +
             repeat("-", 35)},
        {DetectorKind::AuthHeader, "Basic\t" + repeat("=", 16)},
        {DetectorKind::HashBlob, "u:1:" + hex32() + ":" + hex32() + ":::"},
        {DetectorKind::HashBlob, hex32()},
        {DetectorKind::HashBlob, "nt hash" + repeat("f", 40)},
        {DetectorKind::WindowsSid, "S-1-5-21-1-2-3-4"},
        {DetectorKind::PasswordInContext, "Pass=x"},
        {DetectorKind::PasswordInContext, "-px"},
        {DetectorKind::ConnectionString, "AMQP://:p@h"},
        {DetectorKind::Ipv4, "1.2.3.4"},
        {DetectorKind::Ipv6, "::"},
        {DetectorKind::Ipv6, "1:2:3:4:5:6:1.2.3.4"},
        {DetectorKind::Ipv6, "1:2:3:4:5:6:7:8"},
        {DetectorKind::MacAddress, "00:00:00:00:00:00"},
        {DetectorKind::MacAddress, "00-00-00-00-00-00"},
        {DetectorKind::Hostname, "a.bc"},
        {DetectorKind::Email, "a@b.cd"},
        {DetectorKind::UncPath, "\\\\a\\b"},
        {DetectorKind::SensitiveUrlParam, "&SID=1"},
        {DetectorKind::Uuid, "00000000-0000-0000-0000-000000000000"},
        {DetectorKind::Iban, "NO9386011117947"},
        {DetectorKind::CreditCard, "4222222222222"},
        {DetectorKind::CreditCard, "4-2-2-2-2-2-2-2-2-2-2-2-2"},
        {DetectorKind::PhoneE164, "+1234567"},
        {DetectorKind::MacHomePath, "/Users/a"},
        {DetectorKind::WindowsProfilePath, "C:\\Users\\a"},
    };
    for (const Case& c : kCases) {
        const auto& detector = dynamic_cast<const RegexDetector&>(testing::detector_of(c.kind));
        const SpanResult reference = detector.detect_exhaustive(c.line);
        ASSERT_TRUE(reference.has_value()) << detector.id() << ": " << reference.error();
        EXPECT_FALSE(reference->empty()) << detector.id() << ": " << c.line;
        EXPECT_EQ(detector.detect(c.line), detector.detect_exhaustive(c.line))
            << detector.id() << ": " << c.line;
    }
}

TEST(Prefilters, NeverChangeTheAnswerOnTheCorpus) {
    for (const std::string& line : bench::make_corpus(3000, 7)) expect_same_answers(line);
}

TEST(Prefilters, NeverChangeTheAnswerOnAssembledLines) {
    bench::CorpusRandom r(99);
    for (int i = 0; i < 6000; ++i) expect_same_answers(fuzz_line(r));
}

// Lines with runs long enough to switch on run skipping for the hash-dump and e-mail patterns,
// mixed with starts the look-behind refuses, real matches and non-ASCII neighbours.
std::string long_run_line(bench::CorpusRandom& r) {
    static const char* const kRunBytes[] = {".", "$", "\\", "-",  "_",  "%",  "+",
                                            "a", "Z", "9",  "a.", "x-", "%a", "_."};
    static const char* const kTails[] = {"@a.bc",
                                         "@x",
                                         "@",
                                         "@a.b",
                                         ":1:",
                                         ":1:x",
                                         ":",
                                         " ",
                                         "é",
                                         "\xff",
                                         "a",
                                         "@example.com d",
                                         ":7:0123456789abcdef0123456789abcdef:"
                                         "0123456789abcdef0123456789abcdef:::"};
    std::string line;
    const std::size_t parts = 1 + r.below(4);
    for (std::size_t i = 0; i < parts; ++i) {
        if (r.below(3) == 0) line += r.pick(kTails);
        const std::string unit = r.pick(kRunBytes);
        const std::size_t length = 260 + r.below(300);
        for (std::size_t j = 0; j < length / unit.size(); ++j) line += unit;
        line += r.pick(kTails);
    }
    return line;
}

TEST(Prefilters, RunSkippingFindsWhatTheEngineFinds) {
    bench::CorpusRandom r(5);
    for (int i = 0; i < 150; ++i) {
        const std::string line = long_run_line(r);
        for (DetectorKind kind : {DetectorKind::HashBlob, DetectorKind::Email}) {
            const auto& detector = dynamic_cast<const RegexDetector&>(testing::detector_of(kind));
            ASSERT_EQ(detector.detect(line), detector.detect_exhaustive(line))
                << detector.id() << " on line " << i;
        }
    }
    // Every start in a run that follows a Unicode letter is refused by the look-behind, one by
    // one; after a space the first start takes the whole run.
    const std::string address = repeat("ab", 200) + "@corp.io";
    EXPECT_TRUE(testing::span_texts(DetectorKind::Email, "é" + address).empty());
    EXPECT_EQ(testing::span_texts(DetectorKind::Email, " " + address),
              std::vector<std::string>{address});
}

// Byte-by-byte reference of the chunked feature scan.
LineFeatures reference_features(std::string_view text) {
    LineFeatures f;
    std::uint32_t hex = 0, digit = 0, upper_digit = 0;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool h = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        hex = h ? hex + 1 : 0;
        digit = is_digit(c) ? digit + 1 : 0;
        upper_digit = (is_digit(c) || (c >= 'A' && c <= 'Z')) ? upper_digit + 1 : 0;
        f.max_hex_run = std::max(f.max_hex_run, hex);
        f.max_digit_run = std::max(f.max_digit_run, digit);
        f.max_upper_digit_run = std::max(f.max_upper_digit_run, upper_digit);
        f.digit_count += is_digit(c);
        f.dot_count += c == '.';
        f.colon_count += c == ':';
        f.dash_count += c == '-';
        if (c == '.' && i + 2 < text.size() && is_letter(text[i + 1]) && is_letter(text[i + 2])) {
            f.dot_then_two_letters = true;
        }
    }
    return f;
}

TEST(LineFeatures, ChunkedScanAgreesWithByteByByteScan) {
    bench::CorpusRandom r(11);
    for (int i = 0; i < 4000; ++i) {
        const std::string line = r.chars("aZf9F0.:- @x.ab", r.below(90));
        const LineFeatures fast = line_features(line);
        const LineFeatures slow = reference_features(line);
        ASSERT_TRUE(fast.ascii);
        EXPECT_EQ(fast.max_hex_run, slow.max_hex_run) << line;
        EXPECT_EQ(fast.max_digit_run, slow.max_digit_run) << line;
        EXPECT_EQ(fast.max_upper_digit_run, slow.max_upper_digit_run) << line;
        EXPECT_EQ(fast.digit_count, slow.digit_count) << line;
        EXPECT_EQ(fast.dot_count, slow.dot_count) << line;
        EXPECT_EQ(fast.colon_count, slow.colon_count) << line;
        EXPECT_EQ(fast.dash_count, slow.dash_count) << line;
        EXPECT_EQ(fast.dot_then_two_letters, slow.dot_then_two_letters) << line;
        for (const char c : line) EXPECT_TRUE(fast.has(c));
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(LineFeatures, CountsRunsAndSeesNonAscii) {
    const LineFeatures f = line_features("ab12 FFFF0000x: 1.2.3 é");
    EXPECT_FALSE(f.ascii);
    const LineFeatures g = line_features("ab12 FFFF0000x: 1.2.3-4 5555 5555-5555  1");
    EXPECT_TRUE(g.ascii);
    EXPECT_EQ(g.max_hex_run, 8u);
    EXPECT_EQ(g.max_upper_digit_run, 8u);
    EXPECT_EQ(g.max_digit_run, 4u);
    EXPECT_EQ(g.digit_count, 23u);
    EXPECT_EQ(g.max_card_digits(), 14u);  // "3-4 5555 5555-5555"
    EXPECT_EQ(g.dot_count, 2u);
    EXPECT_EQ(g.colon_count, 1u);
    EXPECT_EQ(g.dash_count, 2u);
    EXPECT_TRUE(g.has(':'));
    EXPECT_FALSE(g.has('@'));
    EXPECT_FALSE(g.dot_then_two_letters);
    EXPECT_TRUE(line_features("a.bc").dot_then_two_letters);
    EXPECT_TRUE(g.contains_ignoring_case("ffff0000x"));
    EXPECT_FALSE(g.contains_ignoring_case("ffff0000y"));
    // The four-byte pre-check must not let a non-letter stand in for a letter ('@' | 0x20 is
    // '`', not a letter) nor miss a match that starts in the last four bytes.
    EXPECT_FALSE(line_features("x@ASS").contains_ignoring_case("pass"));
    EXPECT_TRUE(line_features("x PaSs").contains_ignoring_case("pass"));
    EXPECT_FALSE(line_features("PAS").contains_ignoring_case("pass"));
    EXPECT_TRUE(line_features("my SECRET").contains_ignoring_case("secret"));
    EXPECT_FALSE(line_features("my SECRE").contains_ignoring_case("secret"));
}

}  // namespace
}  // namespace veilmark

// The prefilters only skip work: every detector must answer exactly as it does when it runs
// every pattern. Checked over the benchmark corpus and over lines assembled from the pieces the
// patterns are built of, where near-misses are common.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/detection/corpus.h"
#include "detection/line_features.h"
#include "detection/registry.h"
#include "test_support.h"

namespace veilmark {
namespace {

std::string fuzz_line(bench::CorpusRandom& r) {
    static const char* const kPieces[] = {
        "-----BEGIN ", "RSA ", "PRIVATE KEY-----", "eyJ", "AKIA", "ASIA", "secret", "SECRET", "aws_secret", "=",
        ":", "\"", "'", " ", "  ", "\t", "gh", "p_", "github_pat_", "github", "gho_", "sk", "_live_", "_test_", "sk-", "ant-", "xox",
        "b-", "AIza", "Bearer ", "Basic ", "ntlm", "NT HASH", "hash", ":::", "S-1-5-21-", "password", "Pass", "-p",
        "mysql://", "redis://", "@", "/", "\\", "\\\\", ".", "..", "-", "_", "+", "?", "&", "#", "token=", "key=",
        "/Users/", "C:\\Users\\", "Shared", "Public", "::", "fe80", "2001:db8:", "4111", " 1111", "-1111", "GB82",
        "WEST", "+1415", "version ", "v", "-rc", ".com", ".pdf", "example", ".test", "0123456789abcdef",
        "ABCDEF0123456789", "0123456789", "aB3xY9", "é", "\xc3", "\xff",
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
        ASSERT_EQ(regex_detector.detect(line), regex_detector.detect_exhaustive(line))
            << detector->id() << " on line: " << line;
    }
}

TEST(Prefilters, NeverChangeTheAnswerOnTheCorpus) {
    for (const std::string& line : bench::make_corpus(3000, 7)) expect_same_answers(line);
}

TEST(Prefilters, NeverChangeTheAnswerOnAssembledLines) {
    bench::CorpusRandom r(99);
    for (int i = 0; i < 6000; ++i) expect_same_answers(fuzz_line(r));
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
    EXPECT_EQ(g.max_card_digits, 14u);  // "3-4 5555 5555-5555"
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

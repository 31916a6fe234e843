// The limits of one line: its length and the number of matches the detectors keep in it.

#include "core/detection/scan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/detection/profiles.h"
#include "core/detection/tests/test_support.h"

namespace veilmark {
namespace {

// Each repeat is 8 bytes, so even 100001 addresses take 800008 bytes and stay below the line
// length limit; the match limit is what such a line meets first.
std::string addresses(std::size_t count) {
    return testing::repeat("1.2.3.4 ", static_cast<int>(count));
}

// The prefix used below ends in a space, which keeps the run of x apart from the address, so one
// match is expected however long the padding is. A line longer than the requested length would be
// cut.
std::string padded_to(std::string line, std::size_t length) {
    line.resize(length, 'x');
    return line;
}

TEST(FindKeptSpans, ALineOverALimitFailsWithTheLimitsText) {
    struct Case {
        const char* name;
        std::string line;
        std::size_t kept;  // when it does not fail
        const char* error;
    };
    const Case kCases[] = {
        {"as many matches as allowed", addresses(kMaxMatchesPerLine), kMaxMatchesPerLine, ""},
        {"one match more", addresses(kMaxMatchesPerLine + 1), 0,
         "the line has more than 100000 matches"},
        {"as long as allowed", padded_to("host 1.2.3.4 ", kMaxLineBytes), 1, ""},
        {"one byte longer", padded_to("host 1.2.3.4 ", kMaxLineBytes + 1), 0,
         "the line is longer than 1048576 bytes"},
    };
    const Profile profile = find_profile("pentest-report");
    const auto selected = select_detectors(testing::shared_registry(), profile.detector_ids);
    for (const Case& c : kCases) {
        const auto kept = find_kept_spans(testing::shared_registry(), selected, c.line);
        // An empty error text marks a case that must succeed. The message with kept.error() is
        // evaluated only when the assertion fails, so it is not read from a result that holds a
        // value.
        if (*c.error == '\0') {
            ASSERT_TRUE(kept.has_value()) << c.name << ": " << kept.error();
            EXPECT_EQ(kept->size(), c.kept) << c.name;
        } else {
            ASSERT_FALSE(kept.has_value()) << c.name;
            EXPECT_EQ(kept.error(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace veilmark

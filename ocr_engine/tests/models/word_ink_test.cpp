#include "ocr_engine/word_ink.h"

#include <gtest/gtest.h>

#include <vector>

#include "ocr_engine/tests/models/page_fixture.h"

namespace veilmark::ocr_engine {
namespace {

using testing::Mark;
using testing::Page;

// "ab cd" read with 8-pixel letters on rows 10..30, the space's box 56..80; each letter drawn as
// a stem on rows 12..28, and what else the page shows comes from the case's marks.
std::vector<EngineChar> fitted(const std::vector<Mark>& marks) {
    std::vector<EngineChar> chars{{U'a', {40, 10, 48, 30}},
                                  {U'b', {48, 10, 56, 30}},
                                  {U' ', {56, 10, 80, 30}},
                                  {U'c', {80, 10, 88, 30}},
                                  {U'd', {88, 10, 96, 30}}};
    Page page(200, 60);
    for (const EngineChar& c : chars)
        if (c.ch != U' ') page.ink(c.rect.left + 1, 12, c.rect.left + 3, 28);
    for (const Mark& m : marks) page.ink(m);
    fit_words_to_ink(page.grey, {40, 10, 96, 30}, chars);
    return chars;
}

TEST(FitWordsToInk, WordsTakeInTheInkThatRunsOnFromThem) {
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        std::int32_t b_right, c_left;
    };
    const Case kCases[] = {
        {"nothing beside the words", {}, 56, 80},
        {"a first letter the recogniser dropped", {{76, 12, 79, 28}}, 56, 76},
        {"a last stroke past its box", {{56, 12, 59, 28}}, 59, 80},
        // Ink over most of the gap might be the neighbour's; the space must stay wide enough.
        {"ink running on across the gap", {{60, 12, 79, 28}}, 56, 80},
        // The band leaves out the tips of the lines above and below.
        {"a tip of the line below", {{76, 27, 79, 34}}, 56, 80},
    };
    for (const Case& c : kCases) {
        const std::vector<EngineChar> chars = fitted(c.marks);
        ASSERT_EQ(chars.size(), 5u) << c.name;
        EXPECT_EQ(chars[1].rect.right, c.b_right) << c.name;
        EXPECT_EQ(chars[3].rect.left, c.c_left) << c.name;
        EXPECT_EQ(chars[0].rect, (EdgeRect{40, 10, 48, 30})) << c.name;
        EXPECT_EQ(chars[2].rect, (EdgeRect{56, 10, 80, 30})) << c.name;
        EXPECT_EQ(chars[3].ch, U'c') << c.name;
    }
}

}  // namespace
}  // namespace veilmark::ocr_engine

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ocr/service.h"

namespace veilmark {
namespace {

using ocr_engine::EdgeRect;
using ocr_engine::EngineChar;

// Characters of a line 10 px high, each given by its left edge and width.
std::vector<EngineChar> chars_of(std::u32string text, std::vector<std::pair<int, int>> xw) {
    std::vector<EngineChar> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back({text[i], EdgeRect{xw[i].first, 0, xw[i].first + xw[i].second, 10}});
    }
    return out;
}

TEST(AssembleOcrLine, SpaceFilterKeepsOnlyWordGaps) {
    struct Case {
        const char* name;
        std::u32string chars;
        std::vector<std::pair<int, int>> boxes;
        std::string text;
    };
    const Case kCases[] = {
        // Median width 10, threshold 6: a gap of 2 is inside a word.
        {"narrow gap", U"a b", {{0, 10}, {10, 2}, {12, 10}}, "ab"},
        {"wide gap", U"a b", {{0, 10}, {10, 10}, {20, 10}}, "a b"},
        // A run of spaces shares one decision.
        {"run of spaces", U"a  b", {{0, 10}, {10, 1}, {11, 1}, {12, 10}}, "ab"},
        {"leading and trailing stay", U" ab ", {{0, 1}, {1, 10}, {11, 10}, {21, 1}}, " ab "},
        // Widths 2, 8, 10, 30: the upper middle value 10 is the median, threshold 6 (the lower
        // one would give 4.8); the gap of 5 goes, the gap of 7 stays.
        {"even count takes upper median",
         U"ab c d",
         {{0, 2}, {2, 8}, {10, 5}, {15, 10}, {25, 7}, {32, 30}},
         "abc d"},
    };
    for (const Case& c : kCases) {
        const auto chars = chars_of(c.chars, c.boxes);
        const auto line = assemble_ocr_line(chars, 1.0, false);
        ASSERT_TRUE(line.has_value()) << c.name;
        EXPECT_EQ(line->text, c.text) << c.name;
        EXPECT_EQ(line->char_boxes.size(), line->text.size()) << c.name;
    }
}

TEST(AssembleOcrLine, SkipsLinesWithoutVisibleText) {
    EXPECT_FALSE(assemble_ocr_line({}, 1.0, false).has_value());
    const auto spaces = chars_of(U"  ", {{0, 5}, {5, 5}});
    EXPECT_FALSE(assemble_ocr_line(spaces, 1.0, false).has_value());
}

TEST(AssembleOcrLine, DividesBoxesByScale) {
    const std::vector<EngineChar> chars = {{U'x', EdgeRect{10, 20, 30, 40}}};
    const auto line = assemble_ocr_line(chars, 2.0, true);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->char_boxes.at(0), (PixelRect{5.0, 10.0, 10.0, 10.0}));
    EXPECT_EQ(line->bbox, (PixelRect{5.0, 10.0, 10.0, 10.0}));
    EXPECT_TRUE(line->upscaled);
    EXPECT_EQ(line->confidence, 1.0f);
}

TEST(AssembleOcrLine, RepeatsBoxPerUtf8ByteAndBoxesCoverDroppedSpaces) {
    // "é" (2 bytes) and "€" (3 bytes); the dropped space reaches lower than any kept character.
    std::vector<EngineChar> chars = {
        {U'\u00e9', EdgeRect{0, 0, 10, 10}},
        {U' ', EdgeRect{10, 0, 11, 30}},
        {U'\u20ac', EdgeRect{11, 0, 21, 10}},
    };
    const auto line = assemble_ocr_line(chars, 1.0, false);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, "\xc3\xa9\xe2\x82\xac");
    ASSERT_EQ(line->char_boxes.size(), 5u);
    EXPECT_EQ(line->char_boxes[0], line->char_boxes[1]);
    EXPECT_EQ(line->char_boxes[2], line->char_boxes[4]);
    EXPECT_EQ(line->char_boxes[2].x, 11.0);
    EXPECT_EQ(line->bbox, (PixelRect{0.0, 0.0, 21.0, 30.0}));
    for (const PixelRect& b : line->char_boxes) {
        EXPECT_GE(b.x, line->bbox.x);
        EXPECT_LE(b.x + b.w, line->bbox.x + line->bbox.w);
        EXPECT_LE(b.y + b.h, line->bbox.y + line->bbox.h);
    }
}

}  // namespace
}  // namespace veilmark

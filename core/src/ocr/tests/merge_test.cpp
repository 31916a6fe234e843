/*
 * Pins down which second-pass OCR lines merge_ocr_passes drops as repeats and in what order it
 * returns the rest. Both tests use a threshold of 0.7 and build their lines with line_at. One
 * compares a single pair of boxes per case, the other runs several second-pass lines against each
 * other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/two_pass.h"

namespace veilmark {
namespace {

OcrLine line_at(std::string text, PixelRect box, bool upscaled) {
    OcrLine l;
    l.text = std::move(text);
    l.bbox = box;
    l.upscaled = upscaled;
    return l;
}

TEST(MergeOcrPasses, DropsSecondPassDuplicates) {
    struct Case {
        const char* name;
        PixelRect kept;
        PixelRect candidate;
        bool dropped;
    };
    // In the half-height case IoU is only 500 / 1500, so the row test alone drops the line. One
    // pixel lower the vertical share is 4 / 10 and the line stays.
    const Case kCases[] = {
        {"same box", {0, 0, 100, 10}, {0, 0, 100, 10}, true},
        // IoU 0.6 and horizontal ratio 0.6: neither test passes 0.7.
        {"shorter line, same row", {0, 0, 100, 10}, {0, 0, 60, 10}, false},
        // IoU 0.64, but same row with horizontal ratio 0.8.
        {"lower and shorter, same row", {0, 0, 100, 10}, {0, 2, 80, 8}, true},
        {"a third of a long line", {0, 0, 300, 10}, {100, 0, 100, 10}, false},
        // v / m is exactly 0.5, which still counts as the same row.
        {"shifted down half its height", {0, 0, 100, 10}, {0, 5, 100, 10}, true},
        {"next row, full overlap in x", {0, 0, 100, 10}, {0, 6, 100, 10}, false},
        {"touching rows", {0, 0, 100, 10}, {0, 10, 100, 10}, false},
        {"disjoint", {0, 0, 100, 10}, {200, 0, 100, 10}, false},
        {"zero-height kept line", {0, 0, 100, 0}, {0, 0, 100, 10}, false},
    };
    for (const Case& c : kCases) {
        std::vector<OcrLine> first = {line_at("a", c.kept, false)};
        std::vector<OcrLine> second = {line_at("b", c.candidate, true)};
        const auto merged = merge_ocr_passes(std::move(first), std::move(second), 0.7);
        ASSERT_FALSE(merged.empty()) << c.name;
        EXPECT_EQ(merged.front().text, "a") << c.name;
        EXPECT_EQ(merged.size(), c.dropped ? 1u : 2u) << c.name;
    }
}

// The second line is compared with "new", itself from the second pass: their IoU is 990 / 1010,
// about 0.98. The result also shows that merging does not sort, since "first" at y 100 stays ahead
// of "new" at y 0.
TEST(MergeOcrPasses, EarlierSecondPassLineWins) {
    std::vector<OcrLine> first = {line_at("first", {0, 100, 50, 10}, false)};
    std::vector<OcrLine> second = {
        line_at("new", {0, 0, 100, 10}, true),
        line_at("new again", {1, 0, 100, 10}, true),
        line_at("elsewhere", {0, 50, 100, 10}, true),
    };
    const auto merged = merge_ocr_passes(std::move(first), std::move(second), 0.7);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].text, "first");
    EXPECT_EQ(merged[1].text, "new");
    EXPECT_TRUE(merged[1].upscaled);
    EXPECT_EQ(merged[2].text, "elsewhere");
}

}  // namespace
}  // namespace veilmark

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ocr/two_pass.h"

namespace veilmark {
namespace {

// A line as the engine gives it: one box per byte of its text, side by side across `box`, so
// the centre of every character lies inside the line's box.
OcrLine engine_line(std::string text, PixelRect box, bool upscaled) {
    OcrLine l;
    const double step = box.w / static_cast<double>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        l.char_boxes.push_back({box.x + step * static_cast<double>(i), box.y, step, box.h});
    }
    l.text = std::move(text);
    l.bbox = box;
    l.upscaled = upscaled;
    return l;
}

TEST(MergeOcrPasses, DropsSecondPassDuplicatesByTheirBoxesAlone) {
    struct Case {
        const char* name;
        PixelRect kept;
        PixelRect candidate;
        bool dropped;
    };
    const Case kCases[] = {
        {"same box", {0, 0, 100, 10}, {0, 0, 100, 10}, true},
        // IoU 0.6 and horizontal ratio 0.6: neither test passes 0.7, though every character of
        // the shorter line lies inside the kept one.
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
        SCOPED_TRACE(c.name);
        std::vector<OcrLine> first = {engine_line("kept line", c.kept, false)};
        std::vector<OcrLine> second = {engine_line("second", c.candidate, true)};
        const auto merged = merge_ocr_passes(std::move(first), std::move(second), 0.7);
        EXPECT_EQ(merged.size(), c.dropped ? 1u : 2u);
        EXPECT_EQ(merged.front().text, "kept line");
        if (!c.dropped && merged.size() == 2) {
            EXPECT_EQ(merged.back().text, "second");
        }
    }
}

// The first pass misreads a key inside a longer line; the enlarged pass reads the key on its
// own, correctly. Both readings stay, so the key can still be found.
TEST(MergeOcrPasses, KeyReadAloneInTheSecondPassSurvivesItsMisreadLine) {
    const std::string key = std::string("AK") + "IA" + "75RSSER3" + "4N33FBXM";
    const std::string misread = std::string("AK") + "lA" + "75RSSER3" + "4N33FBXM";
    const std::string row = "aws_key = " + misread + " zz";
    // 8 px per character from x 20; the key begins at character 10.
    const OcrLine first = engine_line(row, {20, 40, 8.0 * row.size(), 12}, false);
    const OcrLine second = engine_line(key, {100, 40.5, 8.0 * key.size(), 11.5}, true);

    const auto merged = merge_ocr_passes({first}, {second}, 0.7);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].text, row);
    EXPECT_EQ(merged[1].text, key);
    EXPECT_TRUE(merged[1].upscaled);
}

TEST(MergeOcrPasses, EarlierSecondPassLineWins) {
    std::vector<OcrLine> first = {engine_line("first", {0, 100, 50, 10}, false)};
    std::vector<OcrLine> second = {
        engine_line("new", {0, 0, 100, 10}, true),
        engine_line("new again", {1, 0, 100, 10}, true),
        engine_line("elsewhere", {0, 50, 100, 10}, true),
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

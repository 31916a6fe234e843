// Where tiles lie on pages no screen's shape fits, and how the lines read in each come together.

#include "core/ocr/tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace veilmark {
namespace {

constexpr std::uint32_t kInW = 1920;
constexpr std::uint32_t kInH = 1088;

TEST(ChooseTileAxis, ScreensWholeTallAndWidePagesInTiles) {
    struct Case {
        std::uint32_t w, h;
        TileAxis axis;
    };
    const Case kCases[] = {
        {1366, 768, TileAxis::None},     {1920, 1080, TileAxis::None},
        {2560, 1440, TileAxis::None},    {3840, 2160, TileAxis::None},
        {7680, 4320, TileAxis::None},    {5120, 1440, TileAxis::None},
        {1080, 2400, TileAxis::None},    {1400, 2400, TileAxis::None},
        {900, 700, TileAxis::None},      {700, 1200, TileAxis::None},
        {64, 64, TileAxis::None},        {8000, 8000, TileAxis::None},
        {1280, 2440, TileAxis::None},    {1280, 2460, TileAxis::Rows},
        {1170, 2532, TileAxis::Rows},    {1280, 4320, TileAxis::Rows},
        {1280, 8000, TileAxis::Rows},    {3840, 20000, TileAxis::Rows},
        {200, 30000, TileAxis::Rows},    {4300, 1088, TileAxis::None},
        {4340, 1088, TileAxis::Columns}, {5760, 1080, TileAxis::Columns},
        {12000, 900, TileAxis::Columns}, {30000, 200, TileAxis::Columns},
        {0, 100, TileAxis::None},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(choose_tile_axis(c.w, c.h, kInW, kInH), c.axis) << c.w << "x" << c.h;
    }
}

TEST(PlanTiles, CoverThePageWithOverlapsAtTheDetectorsScale) {
    struct Case {
        const char* name;
        TileAxis axis;
        std::uint32_t w, h, align;
        std::size_t count;
        std::uint32_t length;
        double scale;
        std::uint32_t min_overlap;
    };
    const Case kCases[] = {
        // A tenth of 1088 plus 32: 141 pixels of overlap at scale 1.
        {"full page 1280 wide", TileAxis::Rows, 1280, 8000, 1, 9, 1088, 1.0, 141},
        {"narrow page", TileAxis::Rows, 200, 30000, 1, 32, 1088, 1.0, 141},
        {"4K-wide page at half size", TileAxis::Rows, 3840, 20000, 1, 11, 2176, 2.0, 282},
        // Enlarged 1280-wide page: scale 4/3, 1451 rounded up to even, even starts.
        {"enlarged page", TileAxis::Rows, 2560, 16000, 2, 13, 1452, 2560.0 / 1920.0, 188},
        {"wide log", TileAxis::Columns, 12000, 900, 1, 7, 1920, 1.0, 224},
        {"wide and high", TileAxis::Columns, 30000, 2176, 1, 9, 3840, 2.0, 448},
        {"shorter than a tile", TileAxis::Rows, 1280, 1000, 1, 1, 1000, 1.0, 0},
    };
    for (const Case& c : kCases) {
        const TilePlan plan = plan_tiles(c.axis, c.w, c.h, kInW, kInH, c.align);
        const std::uint32_t along = c.axis == TileAxis::Rows ? c.h : c.w;
        ASSERT_EQ(plan.tiles.size(), c.count) << c.name;
        EXPECT_DOUBLE_EQ(plan.scale, c.scale) << c.name;
        EXPECT_EQ(plan.tiles.front().begin, 0u) << c.name;
        EXPECT_EQ(plan.tiles.back().end, along) << c.name;
        for (std::size_t i = 0; i < plan.tiles.size(); ++i) {
            const TileSpan& t = plan.tiles[i];
            EXPECT_EQ(t.end - t.begin, c.length) << c.name << " tile " << i;
            EXPECT_EQ(t.begin % c.align, 0u) << c.name << " tile " << i;
            if (i > 0) {
                // Spread evenly: no overlap falls below the planned one by more than the
                // alignment takes.
                EXPECT_GE(plan.tiles[i - 1].end, t.begin + c.min_overlap - (c.align - 1))
                    << c.name << " tile " << i;
                EXPECT_GT(t.begin, plan.tiles[i - 1].begin) << c.name << " tile " << i;
            }
        }
    }
}

// A row of 10 x 16 monospace characters from x0 at height y, as a strip [begin, end) reads it:
// whole characters as they are, a character the strip's edge cuts as '#' over its visible part.
OcrLine strip_reading(const std::string& text, double x0, double y, double begin, double end) {
    OcrLine line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const double l = x0 + 10.0 * static_cast<double>(i);
        const double r = l + 10.0;
        if (r <= begin || l >= end) continue;
        const bool cut = l < begin || r > end;
        const double cl = std::max(l, begin);
        const double cr = std::min(r, end);
        line.text += cut ? '#' : text[i];
        line.char_boxes.push_back({cl, y, cr - cl, 16});
    }
    if (line.char_boxes.empty()) return line;
    const double left = line.char_boxes.front().x;
    const PixelRect& last = line.char_boxes.back();
    line.bbox = {left, y, last.x + last.w - left, 16};
    return line;
}

// Columns [0, 300) and [200, 500): the border lies at 250, characters are joined within
// [200 + 16, 300 - 16].
std::vector<TileLines> two_strips(std::vector<OcrLine> left, std::vector<OcrLine> right) {
    return {{0, 300, std::move(left)}, {200, 500, std::move(right)}};
}

std::vector<std::string> texts(const std::vector<OcrLine>& lines) {
    std::vector<std::string> out;
    for (const OcrLine& l : lines) out.push_back(l.text);
    return out;
}

TEST(MergeTileLines, ColumnsJoinARowCutByAStripEdge) {
    // 37 characters over x 45..415: each strip's edge cuts one.
    const std::string row = "token=k7Qz9Xw2Lp4Vb8Nc3Rt6Ys1Mh5Jd0Fg";
    const auto merged = merge_tile_lines(
        TileAxis::Columns,
        two_strips({strip_reading(row, 45, 100, 0, 300)}, {strip_reading(row, 45, 100, 200, 500)}),
        1.0, 0.7);
    ASSERT_EQ(merged.size(), 1u);
    const OcrLine& line = merged.front();
    EXPECT_EQ(line.text, row);
    ASSERT_EQ(line.char_boxes.size(), row.size());
    for (std::size_t i = 0; i < row.size(); ++i)
        EXPECT_DOUBLE_EQ(line.char_boxes[i].x, 45.0 + 10.0 * static_cast<double>(i)) << i;
    EXPECT_EQ(line.bbox, (PixelRect{45, 100, 370, 16}));
}

TEST(MergeTileLines, ColumnsKeepEachReadingOnce) {
    struct Case {
        const char* name;
        std::vector<OcrLine> left, right;
        std::vector<std::string> expected;
    };
    const std::string row = "alpha beta gamma delta";  // x 100..320: ends in the overlap
    OcrLine jitter_left = strip_reading("server01", 210, 40, 0, 300);
    OcrLine jitter_right = strip_reading("server01", 210, 40, 200, 500);
    // Both strips put the fifth character's centre on the other side of the border (255).
    jitter_left.char_boxes[4].x = 246.0;
    jitter_right.char_boxes[4].x = 244.0;
    OcrLine disagree_left = strip_reading("abcdefghij", 160, 70, 0, 300);
    OcrLine disagree_right = strip_reading("ABCDEFGHIJ", 160, 70, 200, 500);
    const Case kCases[] = {
        {"a line wholly within the left strip's share, read by both",
         {strip_reading("left side", 20, 10, 0, 300)},
         {strip_reading("left side", 20, 10, 200, 500)},
         {"left side"}},
        {"a line in the overlap",
         {strip_reading(row, 100, 10, 0, 300)},
         {strip_reading(row, 100, 10, 200, 500)},
         {row}},
        {"a line only the right strip holds",
         {},
         {strip_reading("right side", 330, 10, 200, 500)},
         {"right side"}},
        {"the same character read across the border once",
         {jitter_left},
         {jitter_right},
         {"server01"}},
        {"two rows crossing the same border",
         {strip_reading("first row text", 180, 10, 0, 300),
          strip_reading("second row text", 170, 40, 0, 300)},
         {strip_reading("second row text", 170, 40, 200, 500),
          strip_reading("first row text", 180, 10, 200, 500)},
         {"first row text", "second row text"}},
        // Nothing in common within the seam: each side gives its share, as cut at the border.
        {"readings that disagree", {disagree_left}, {disagree_right}, {"abcdefghiJ"}},
        // Alone, a piece keeps what its strip read whole: up to 16 pixels from the cut edge.
        {"a piece of a row alone on the left",
         {strip_reading("cut by the strip edge", 150, 10, 0, 300)},
         {},
         {"cut by the st"}},
        {"a piece of a row alone on the right",
         {},
         {strip_reading("alone on the right", 190, 10, 200, 500)},
         {"ne on the right"}},
    };
    for (const Case& c : kCases) {
        auto merged = merge_tile_lines(TileAxis::Columns, two_strips(c.left, c.right), 1.0, 0.7);
        std::vector<std::string> got = texts(merged);
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.expected;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

// A line of 10-pixel characters: each run of text starts at its own x.
OcrLine chars_line(std::vector<std::pair<std::string, double>> runs, double y) {
    OcrLine line;
    for (const auto& [text, x] : runs) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            line.text += text[i];
            line.char_boxes.push_back({x + 10.0 * static_cast<double>(i), y, 10, 16});
        }
    }
    const double left = line.char_boxes.front().x;
    const PixelRect& last = line.char_boxes.back();
    line.bbox = {left, y, last.x + last.w - left, 16};
    return line;
}

TEST(MergeTileLines, ColumnsKeepAWordGapAtAnUnmatchedBorder) {
    // No character both strips read alike near the border (250): the left strip read "alpha"
    // and two cut characters after it, the right two cut ones and "omega" 12 pixels on.
    const OcrLine left = chars_line({{"alpha##", 200}}, 10);
    const OcrLine right = chars_line({{"##", 230}, {"omega", 262}}, 10);
    const auto merged = merge_tile_lines(TileAxis::Columns, two_strips({left}, {right}), 1.0, 0.7);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.front().text, "alpha omega");
    ASSERT_EQ(merged.front().char_boxes.size(), merged.front().text.size());
    EXPECT_EQ(merged.front().char_boxes[5], (PixelRect{250, 10, 12, 16}));
}

TEST(MergeTileLines, ColumnsJoinARowOverManyStrips) {
    std::string row;
    for (int i = 0; i < 12; ++i) row += "word" + std::to_string(i) + "x";  // 72 characters
    std::vector<TileLines> tiles;
    for (double b = 0; b < 800; b += 200)
        tiles.push_back({b, b + 300, {strip_reading(row, 35, 20, b, b + 300)}});
    const auto merged = merge_tile_lines(TileAxis::Columns, std::move(tiles), 1.0, 0.7);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.front().text, row);
}

OcrLine row_line(std::string text, double x, double y, double w, double h) {
    OcrLine l;
    l.text = std::move(text);
    for (std::size_t i = 0; i < l.text.size(); ++i) {
        const double cw = w / static_cast<double>(l.text.size());
        l.char_boxes.push_back({x + cw * static_cast<double>(i), y, cw, h});
    }
    l.bbox = {x, y, w, h};
    return l;
}

TEST(MergeTileLines, RowsKeepALineFromTheBandThatHoldsItWhole) {
    // Bands [0, 1088) and [947, 2035): the border lies at 1017.5, the slack is 8 pixels.
    struct Case {
        const char* name;
        std::vector<OcrLine> upper, lower;
        std::vector<std::string> expected;
    };
    const Case kCases[] = {
        {"far from the border, each band's own",
         {row_line("upper", 10, 100, 200, 20), row_line("upper in overlap", 10, 960, 200, 20)},
         {row_line("upper in overlap", 10, 960, 200, 20), row_line("lower", 10, 1500, 200, 20)},
         {"upper", "upper in overlap", "lower"}},
        {"cut by the upper band's lower edge",
         {row_line("c#t", 10, 1076, 200, 12)},
         {row_line("cut", 10, 1076, 200, 20)},
         {"cut"}},
        {"cut by the lower band's upper edge",
         {row_line("cut", 10, 940, 200, 20)},
         {row_line("c#t", 10, 947, 200, 13)},
         {"cut"}},
        // Centres 1016 and 1019 on either side of the border: both near it, read once.
        {"on the border, read by both",
         {row_line("border", 10, 1006, 200, 20)},
         {row_line("border", 10, 1009, 200, 20)},
         {"border"}},
        // No box matches another: each reading stays, so neither band's misreading can hide
        // what the other read right.
        {"on the border, cut into lines differently",
         {row_line("Port: 8080", 10, 1006, 200, 20)},
         {row_line("Port:", 10, 1007, 100, 20), row_line("8080", 130, 1007, 80, 20)},
         {"Port: 8080", "Port:", "8080"}},
        {"two lines of one row on the border, both kept",
         {row_line("left", 10, 1006, 100, 20), row_line("right", 600, 1006, 100, 20)},
         {},
         {"left", "right"}},
        {"a lower-band line beside the upper band's lines",
         {row_line("left", 10, 1006, 100, 20)},
         {row_line("left", 10, 1008, 100, 20), row_line("right", 600, 1008, 100, 20)},
         {"left", "right"}},
    };
    for (const Case& c : kCases) {
        std::vector<TileLines> tiles = {{0, 1088, c.upper}, {947, 2035, c.lower}};
        EXPECT_EQ(texts(merge_tile_lines(TileAxis::Rows, std::move(tiles), 1.0, 0.7)), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace veilmark

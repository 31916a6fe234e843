#include "ocr_engine/layout_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ocr_engine/empty_rects.h"

namespace veilmark::ocr_engine {
namespace {

OrientedBox word(float cx, float cy, float w, float h) {
    return {cx, cy, 0.0f, 1.0f, w, h};
}

// Words of width 40 and height 20 on one row, separated by the given gaps.
std::vector<OrientedBox> row_with_gaps(const std::vector<float>& gaps) {
    std::vector<OrientedBox> words;
    float left = 0.0f;
    words.push_back(word(left + 20, 20, 40, 20));
    for (float g : gaps) {
        left += 40 + g;
        words.push_back(word(left + 20, 20, 40, 20));
    }
    return words;
}

// The same cells on `count` rows `pitch` apart from y 20: each cell its centre x, width and height.
struct Cell {
    float cx, w, h;
};
std::vector<OrientedBox> repeated_rows(int count, float pitch, const std::vector<Cell>& cells) {
    std::vector<OrientedBox> words;
    for (int i = 0; i < count; ++i) {
        for (const Cell& c : cells) words.push_back(word(c.cx, 20.0f + pitch * i, c.w, c.h));
    }
    return words;
}

TEST(SeparatorParams, SizesAndBoundary) {
    struct Case {
        const char* name;
        std::vector<OrientedBox> words;
        std::uint32_t min_width, min_height;
        EdgeRect boundary;
    };
    const Case kCases[] = {
        {"one word: no gaps", {word(20.5f, 30, 40, 10.5f)}, 30, 33, {0, 24, 41, 36}},
        {"upper median gap", row_with_gaps({4, 10, 6, 8}), 24, 60, {0, 10, 228, 30}},
        {"middle word of detection order, not the median height",
         {word(20, 20, 40, 10), word(20, 200, 40, 40), word(20, 400, 40, 12)},
         30,
         120,
         {0, 15, 40, 406}},
        {"overlapping words count as gap 0",
         {word(20, 20, 40, 20), word(57, 20, 40, 20)},
         0,
         60,
         {0, 10, 77, 30}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SeparatorParams p = separator_params(c.words);
        EXPECT_EQ(p.min_width, c.min_width);
        EXPECT_EQ(p.min_height, c.min_height);
        EXPECT_EQ(p.boundary, c.boundary);
        EXPECT_EQ(p.obstacles.size(), c.words.size());
    }
}

TEST(SeparatorParams, ObstaclesAreWordRectsByCentre) {
    const std::vector<OrientedBox> words{word(100.5f, 10, 20, 10), word(10, 50, 10, 10),
                                         word(10, 20.2f, 10, 10)};
    const SeparatorParams p = separator_params(words);
    EXPECT_EQ(p.obstacles,
              (std::vector<EdgeRect>{{5, 15, 15, 26}, {5, 45, 15, 55}, {90, 5, 111, 15}}));
}

TEST(MidLines, IntegerHalves) {
    const EdgeRect r{-5, 3, 10, 8};  // mx = 5 / 2 = 2, my = 11 / 2 = 5
    EXPECT_EQ(vertical_mid_line(r), (LineSegment{{2, 3}, {2, 8}}));
    EXPECT_EQ(horizontal_mid_line(r), (LineSegment{{-5, 5}, {10, 5}}));
    EXPECT_EQ(vertical_mid_line({-7, 0, 0, 1}).start.x, -3.0f);  // truncation toward zero
}

TEST(GroupLinesIntoBlocks, FollowsColumnsAndStopsAtSeparators) {
    const TextLine l1{word(50, 10, 100, 10)};      // left column, top
    const TextLine r1{word(350, 20, 100, 10)};     // right column
    const TextLine l2{word(50, 300, 100, 10)};     // left column, below a blank band
    const TextLine touch{word(150, 30, 100, 10)};  // x 100..200: only touches the left column
    struct Case {
        const char* name;
        std::vector<TextLine> lines;
        std::vector<LineSegment> mid_lines;
        std::vector<float> expected_cy;
    };
    const Case kCases[] = {
        {"a line of another column is skipped and opens its own block",
         {l1, r1, l2},
         {},
         {10, 300, 20}},
        {"a horizontal mid-line between the paragraphs splits the column",
         {l1, r1, l2},
         {{{0, 150}, {200, 150}}},
         {10, 20, 300}},
        {"ranges that only touch do not join", {l1, touch, l2}, {}, {10, 300, 30}},
        {"a block follows the line that joined last",
         {l1, TextLine{word(120, 40, 100, 10)}, TextLine{word(190, 70, 100, 10)}},
         {},
         {10, 40, 70}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto out = group_lines_into_blocks(c.lines, c.mid_lines);
        std::vector<float> cy;
        for (const TextLine& line : out) cy.push_back(line.front().cy);
        EXPECT_EQ(cy, c.expected_cy);
    }
}

TEST(AnalyzeLayout, NoWordsAndOneWord) {
    auto none = analyze_layout({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    const std::vector<OrientedBox> one{word(50, 50, 30, 12)};
    auto single = analyze_layout(one);
    ASSERT_TRUE(single.has_value());
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0], (TextLine{one[0]}));
}

TEST(AnalyzeLayout, InterleavedColumnsComeOutColumnByColumn) {
    // Two columns of three lines of two words; the right column is 20 px lower so that sorted by
    // height the lines alternate. The gutter between the columns yields the separators that keep
    // the rows apart, and each column becomes one block.
    std::vector<OrientedBox> words;
    for (int i = 0; i < 3; ++i) {
        const float yl = 20.0f + 50.0f * i;
        const float yr = yl + 20.0f;
        words.push_back(word(550, yr, 80, 16));
        words.push_back(word(40, yl, 80, 16));
        words.push_back(word(650, yr, 80, 16));
        words.push_back(word(130, yl, 80, 16));
    }
    auto lines = analyze_layout(words);
    ASSERT_TRUE(lines.has_value());
    std::vector<std::pair<float, float>> got;  // first word's centre
    for (const TextLine& line : *lines) {
        ASSERT_EQ(line.size(), 2u);
        got.emplace_back(line[0].cx, line[0].cy);
    }
    EXPECT_EQ(got, (std::vector<std::pair<float, float>>{
                       {40, 20}, {40, 70}, {40, 120}, {550, 40}, {550, 90}, {550, 140}}));
}

TEST(AnalyzeLayout, GutterSeparatorKeepsSameRowColumnsApart) {
    // Two columns on the same rows: without separators every row would chain across the gutter.
    const std::vector<OrientedBox> words =
        repeated_rows(6, 30, {{40, 80, 16}, {125, 80, 16}, {600, 80, 16}, {685, 80, 16}});
    auto lines = analyze_layout(words);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 12u);
    for (std::size_t i = 0; i < lines->size(); ++i) {
        ASSERT_EQ((*lines)[i].size(), 2u);
        EXPECT_EQ((*lines)[i][0].cx, i < 6 ? 40.0f : 600.0f) << i;
    }
}

TEST(AnalyzeLayout, AvatarBesideARowIsReadApartJustBeforeIt) {
    // Table rows that start with a round avatar taller than the text: chained whole, every row's
    // line would be scaled to the avatar's height. The avatar becomes a line of its own, placed
    // right before the rest of its row.
    const std::vector<OrientedBox> words =
        repeated_rows(3, 60, {{15, 30, 34}, {80, 70, 16}, {250, 220, 16}});
    auto lines = analyze_layout(words);
    ASSERT_TRUE(lines.has_value());
    std::vector<std::vector<float>> got;  // centre x of every line's words
    for (const TextLine& line : *lines) {
        got.emplace_back();
        for (const OrientedBox& w : line) got.back().push_back(w.cx);
    }
    const std::vector<std::vector<float>> row{{15}, {80, 250}};
    std::vector<std::vector<float>> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(got, expected);
    for (std::size_t i = 0; i < lines->size(); ++i)
        EXPECT_EQ((*lines)[i][0].cy, 20.0f + 60.0f * (i / 2)) << i;
}

TEST(AnalyzeLayout, SparseRowDoesNotTakeAHalfOfATwoLineCell) {
    // A wide row with empty cells ends beside a cell of two lines, each of which overlaps the
    // row's height by more than the chaining needs. The row keeps its own cells; neither line of
    // the two-line cell is read in the row's band.
    const std::vector<OrientedBox> words{word(50, 100, 80, 16), word(400, 100, 90, 16),
                                         word(800, 91, 120, 16), word(800, 109, 120, 16)};
    auto lines = analyze_layout(words);
    ASSERT_TRUE(lines.has_value());
    std::size_t count = 0;
    for (const TextLine& line : *lines) {
        count += line.size();
        for (const OrientedBox& w : line) EXPECT_EQ(w.cy, line.front().cy);
        if (line.front().cx == 50.0f) {
            ASSERT_EQ(line.size(), 2u);
            EXPECT_EQ(line[1].cx, 400.0f);
        }
    }
    EXPECT_EQ(count, words.size());
    EXPECT_EQ(lines->size(), 3u);
}

TEST(AnalyzeLayout, ExtremeBoxesNeverCrash) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = 3.0e38f;
    const std::vector<std::vector<OrientedBox>> pages{
        {word(nan, 10, 20, 10), word(50, 10, 20, 10), word(80, nan, 20, 10)},
        {word(inf, 10, 20, 10), word(-inf, 10, 20, 10), word(50, 10, inf, 10),
         word(60, 10, 10, inf)},
        {word(big, big, big, big), word(-big, -big, big, big), word(0, 0, 10, 10)},
        {word(50, 50, -30, -10), word(100, 50, 0, 0), word(120, 50, 10, 10)},
        {OrientedBox{50, 50, nan, nan, 10, 10}, OrientedBox{80, 50, 0.6f, 0.8f, 20, 10},
         word(2.0e9f, 50, 10, 10), word(-2.0e9f, 50, 10, 10)},
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto lines = analyze_layout(pages[i]);
        if (!lines) {
            EXPECT_FALSE(lines.error().empty()) << "page " << i;
            continue;
        }
        std::size_t words = 0;
        for (const TextLine& line : *lines) {
            EXPECT_FALSE(line.empty());
            words += line.size();
        }
        EXPECT_EQ(words, pages[i].size()) << "page " << i;
    }
}

TEST(FindSeparators, StopsAtEighty) {
    // A sparse grid of small words: single-word lines, so no gaps and min_width 30; far more than
    // 80 empty rectangles qualify.
    std::vector<OrientedBox> words;
    for (int gy = 0; gy < 12; ++gy) {
        for (int gx = 0; gx < 12; ++gx) words.push_back(word(40.0f * gx + 2, 40.0f * gy + 2, 4, 4));
    }
    const SeparatorParams p = separator_params(words);
    EmptyRectSearch unbounded(p.boundary, p.obstacles, p.min_width, p.min_height,
                              kSeparatorOverlapThreshold);
    std::size_t all = 0;
    for (;;) {
        auto next = unbounded.next_empty_rect();
        ASSERT_TRUE(next.has_value());
        if (!*next) break;
        ++all;
    }
    ASSERT_GT(all, kMaxSeparators);
    auto seps = find_separators(words);
    ASSERT_TRUE(seps.has_value());
    ASSERT_EQ(seps->size(), kMaxSeparators);
    EXPECT_TRUE(std::equal(seps->begin(), seps->end(), unbounded.emitted().begin()));
}

}  // namespace
}  // namespace veilmark::ocr_engine

/*
 * Checks how word boxes become text lines: chaining words left to right, cutting a line where its
 * words leave one height band, picking a line's text height, and putting words, rects, lines and
 * records in order. Most tests are tables of named cases whose expected result is a list of centre
 * x values, so a case shows both the grouping and the order. The height-narrowed search is
 * compared with a plain scan on random pages, because small hand-made cases cannot show that the
 * two agree. The tests share no state and can run in any order.
 */
#include "ocr_engine/text_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace veilmark::ocr_engine {
namespace {

// Axis-aligned word box from its centre and size.
OrientedBox word(float cx, float cy, float w, float h) {
    // The up-vector (0, 1) puts width along x and height along y, so word(50, 20, 40, 20) covers x
    // 30 to 70 and y 10 to 30. The edge arithmetic behind the cases below rests on this.
    return {cx, cy, 0.0f, 1.0f, w, h};
}

// Keeps the order of the lines and of the words inside them, so one comparison checks grouping and
// sequence together. The case tables keep centre x finite, since a NaN would not compare equal to
// itself.
std::vector<std::vector<float>> centres_x(const std::vector<TextLine>& lines) {
    std::vector<std::vector<float>> out;
    for (const TextLine& line : lines) {
        out.emplace_back();
        for (const OrientedBox& b : line) out.back().push_back(b.cx);
    }
    return out;
}

// Pins the limits of chaining from both sides, so moving a limit or swapping a strict comparison
// for an inclusive one fails a named case.
TEST(BuildTextLines, Chaining) {
    using Lines = std::vector<std::vector<float>>;
    struct Case {
        const char* name;
        std::vector<OrientedBox> words;
        // Segments that words must not chain across; empty in the cases that test distance and
        // overlap alone.
        std::vector<LineSegment> separators;
        Lines expected;  // centre x of the words of every line
    };
    // Horizontally, 30..70 against 65..105 overlaps by 5 and chains, while a left edge of 64.5
    // overlaps by 5.5 and does not. In height, 10..30 against 25..45 shares 5 and chains, while a
    // top of 25.5 shares 4.5 and does not. In the leftmost-centre case, appending the word at 100
    // moves the line's right edge to 110, and the word at 110 starts at 80, an overlap of 30, so
    // it opens its own line.
    const Case kCases[] = {
        {"no words", {}, {}, {}},
        {"one word", {word(50, 20, 40, 20)}, {}, {{50}}},
        {"gap 10, given right to left",
         {word(100, 20, 40, 20), word(50, 20, 40, 20)},
         {},
         {{50, 100}}},
        {"horizontal overlap of exactly 5 chains",
         {word(50, 20, 40, 20), word(85, 20, 40, 20)},
         {},
         {{50, 85}}},
        {"overlap beyond 5 does not",
         {word(50, 20, 40, 20), word(84.5f, 20, 40, 20)},
         {},
         {{50}, {84.5f}}},
        {"height overlap of exactly 5 chains",
         {word(50, 20, 40, 20), word(100, 35, 40, 20)},
         {},
         {{50, 100}}},
        {"height overlap under 5 does not",
         {word(50, 20, 40, 20), word(100, 35.5f, 40, 20)},
         {},
         {{50}, {100}}},
        {"equal centre x never chains",
         {word(50, 20, 40, 20), word(50, 20, 10, 10)},
         {},
         {{50}, {50}}},
        // Both qualify after the first; the further-left centre wins although the other's left
        // edge is further left, and the other then fails the gap test.
        {"leftmost centre is appended",
         {word(50, 20, 40, 20), word(110, 20, 60, 20), word(100, 20, 20, 20)},
         {},
         {{50, 100}, {110}}},
        {"a separator between the centres splits the line",
         {word(50, 20, 40, 20), word(100, 20, 40, 20)},
         {{{75, 0}, {75, 40}}},
         {{50}, {100}}},
        {"a separator beside the segment does not",
         {word(50, 20, 40, 20), word(100, 20, 40, 20)},
         {{{75, 25}, {75, 40}}},
         {{50, 100}}},
        {"lines in start order, each from the leftmost remaining word",
         {word(300, 200, 40, 20), word(20, 100, 20, 20), word(60, 20, 40, 20),
          word(105, 20, 40, 20)},
         {},
         {{20}, {60, 105}, {300}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centres_x(build_text_lines(c.words, c.separators)), c.expected);
    }
}

TEST(BuildTextLines, HeightBinsAgreeWithTheFullScan) {
    // Random pages, some with rotated, huge, NaN or far-flung words, with and without
    // separators: narrowing the search by height must never change a line.
    std::mt19937 rng(11);
    // The fixed seed repeats the same pages on one toolchain, so a reported round can be rerun.
    // Another standard library may produce other pages, because the distribution's algorithm is
    // not fixed by the standard; the comparison holds no expected values and does not depend on
    // them.
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int round = 0; round < 60; ++round) {
        std::vector<OrientedBox> words;
        const int n = 20 + static_cast<int>(rng() % 150);
        // One round in ten puts the first word 5.0e7 down the page, which stretches the height
        // range far beyond the rows holding the other words. In the other rounds it sits at 600,
        // below the other centres.
        const float spread = round % 10 == 9 ? 5.0e7f : 600.0f;
        for (int i = 0; i < n; ++i) {
            OrientedBox b =
                word(std::floor(u(rng) * 600.0f), std::floor(u(rng) * 300.0f),
                     10.0f + std::floor(u(rng) * 60.0f), 8.0f + std::floor(u(rng) * 16.0f));
            // Snap some centres to a few rows so many words share heights.
            if (rng() % 2 == 0) b.cy = 20.0f * static_cast<float>(rng() % 12);
            if (rng() % 7 == 0) {
                // The tilt stays within 0.3 radians, about 17 degrees, either way, and sine and
                // cosine keep the up-vector at unit length.
                const float a = (u(rng) - 0.5f) * 0.6f;
                b.up_x = std::sin(a);
                b.up_y = std::cos(a);
            }
            // A word this tall overlaps all the ordinary rows, so a search narrowed by height has
            // to find it from rows far from its centre.
            if (rng() % 50 == 0) b.height = 5000.0f;
            if (rng() % 60 == 0) b.cx = std::numeric_limits<float>::quiet_NaN();
            if (rng() % 60 == 0) b.cy = std::numeric_limits<float>::quiet_NaN();
            // Set after the NaN lines, so the first word has a finite centre y and the intended
            // spread in all rounds.
            if (i == 0) b.cy = spread;
            words.push_back(b);
        }
        std::vector<LineSegment> seps;
        if (round % 2 == 1) {
            // The separators are vertical, with one end above y 150 and the other at or below it,
            // so they cut through the middle of the area where the words lie.
            for (int k = 0; k < 4; ++k) {
                const float x = std::floor(u(rng) * 600.0f);
                seps.push_back(
                    {{x, std::floor(u(rng) * 150.0f)}, {x, 150.0f + std::floor(u(rng) * 150.0f)}});
            }
        }
        const auto fast = build_text_lines(words, seps);
        const auto plain = build_text_lines_by_scan(words, seps);
        // The sizes are asserted before the elements are read, because the loops index both
        // results with the bounds of the first.
        ASSERT_EQ(fast.size(), plain.size()) << "round " << round;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i].size(), plain[i].size()) << "round " << round << " line " << i;
            for (std::size_t k = 0; k < fast[i].size(); ++k) {
                // Bitwise equality also holds for the NaN words.
                ASSERT_EQ(std::memcmp(&fast[i][k], &plain[i][k], sizeof(OrientedBox)), 0)
                    << "round " << round << " line " << i << " word " << k;
            }
        }
    }
}

TEST(SegmentsCross, EndPointsIncludedParallelNever) {
    struct Case {
        // The segment runs from p to q and the separator from a to b.
        PointF p, q, a, b;
        bool cross;
    };
    // The separator at x 11 misses by one pixel past the end at x 10, and the one starting at y 1
    // misses by one pixel to the side. The last two rows fix the parallel rule, even where the
    // segments lie on top of each other.
    const Case kCases[] = {
        {{0, 0}, {10, 0}, {5, -5}, {5, 5}, true},
        {{0, 0}, {10, 0}, {10, -5}, {10, 5}, true},  // touches the end point
        {{0, 0}, {10, 0}, {5, 0}, {5, 5}, true},     // separator ends on the segment
        {{0, 0}, {10, 0}, {11, -5}, {11, 5}, false},
        {{0, 0}, {10, 0}, {5, 1}, {5, 5}, false},
        {{0, 0}, {10, 0}, {0, 0}, {10, 0}, false},  // collinear counts as parallel
        {{0, 0}, {10, 10}, {0, 1}, {10, 11}, false},
    };
    for (const Case& c : kCases) {
        // The rows carry no names, so a failure prints the separator, which tells them apart.
        EXPECT_EQ(segments_cross(c.p, c.q, c.a, c.b), c.cross)
            << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
    }
}

// Height is weighed by word width rather than by word count, so a small but tall mark does not set
// the size of a line of text.
TEST(LineTextHeight, WiderHalfOfTheInkDecides) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<OrientedBox> words;
        float expected;
    };
    // The avatar holds 30 of 150 pixels of width, a fifth, so 16 wins; the pill holds 100 of 130,
    // so 30 wins. With heights 16 and 24 on 40 pixels apiece, both reach a third and the taller is
    // taken. In the five-word case a height has 10 of 50 pixels, under a third; going up from the
    // smallest, the widths add to 10, 20, 30 and pass the half of 25 at height 20.
    const Case kCases[] = {
        {"no words", {}, 0.0f},
        {"a narrow avatar beside wide text", {word(15, 20, 30, 40), word(100, 20, 120, 16)}, 16.0f},
        {"a wide pill beside a short word", {word(50, 20, 100, 30), word(130, 20, 30, 18)}, 30.0f},
        {"a height a third of the line shares is the text's",
         {word(20, 20, 40, 16), word(80, 20, 40, 24)},
         24.0f},
        {"no height shared by a third: the one half the length reaches",
         {word(10, 20, 10, 10), word(30, 20, 10, 14), word(50, 20, 10, 20), word(70, 20, 10, 28),
          word(90, 20, 10, 40)},
         20.0f},
        {"zero widths fall back to the middle by count",
         {word(10, 20, 0, 10), word(20, 20, 0, 30), word(30, 20, 0, 20)},
         20.0f},
        {"words without a finite size are left out",
         {word(10, 20, nan, 50), word(60, 20, 40, 18)},
         18.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line_text_height(c.words), c.expected);
    }
}

TEST(SplitLineByHeight, CutsWhereTheWordsLeaveOneBand) {
    using Lines = std::vector<std::vector<float>>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        TextLine line;
        Lines expected;  // centre x of the words of every piece
    };
    // The avatar's band is 3..37 against the text's 12..28, so it is cut off, while the badge's
    // 10..30 stays. The higher cell covers 4..20 against 14..30 and shares 6 of 16 pixels. The
    // tilted word would span about 22.6 pixels if its slant counted (40 * 0.17 + 16 * 0.985), but
    // measured upright it is 16. The box on its side has its height of 90 along x, so its width of
    // 16 is what counts vertically.
    const Case kCases[] = {
        {"one word", {word(50, 20, 40, 60)}, {{50}}},
        {"an ordinary row with jitter stays whole",
         {word(50, 20, 60, 16), word(130, 21, 80, 18), word(230, 19, 90, 15), word(320, 20, 8, 8)},
         {{50, 130, 230, 320}}},
        {"a round avatar before the name stands alone",
         {word(15, 20, 30, 34), word(80, 20, 70, 16), word(250, 20, 220, 16)},
         {{15}, {80, 250}}},
        {"a tall blob in the middle cuts the row in three",
         {word(50, 20, 80, 16), word(120, 20, 30, 34), word(200, 20, 90, 16)},
         {{50}, {120}, {200}}},
        {"a cell half a line higher (a two-line cell's top) is cut off",
         {word(50, 12, 90, 16), word(200, 22, 120, 16), word(350, 22, 120, 16)},
         {{50}, {200, 350}}},
        {"a badge a little taller than the text stays in the row",
         {word(50, 20, 90, 16), word(160, 20, 60, 20), word(260, 20, 90, 16)},
         {{50, 160, 260}}},
        {"two specks far apart at different heights",
         {word(150, 293, 17, 12), word(1400, 305, 10, 12)},
         {{150}, {1400}}},
        {"a short word the box fitting tilted by 10 degrees is measured upright",
         {OrientedBox{540, 95, -0.17f, -0.985f, 40, 16}, word(665, 95, 209, 15)},
         {{540, 665}}},
        {"a box fitted on its side is measured across its width",
         {word(50, 20, 80, 16), OrientedBox{160, 20, 1, 0, 16, 90}},
         {{50, 160}}},
        {"a word without a finite band stays in its run",
         {word(50, 20, 60, 16), word(120, nan, 60, 16), word(200, 20, 60, 16)},
         {{50, 120, 200}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centres_x(split_line_by_height(c.line)), c.expected);
    }
}

TEST(Orderings, IntegerKeysKeepInputOrderForFractions) {
    // Centre y serves as a tag here: 0, 7 and 9 identify the words after the sort, which does not
    // look at y.
    std::vector<OrientedBox> words{word(10.9f + 5, 0, 10, 10), word(10.2f + 5, 7, 10, 10),
                                   word(9.9f + 5, 9, 10, 10)};
    sort_words_by_left(words);
    // Left edges 10.9, 10.2 (both key 10) keep their order after 9.9 (key 9).
    EXPECT_EQ(words[0].cy, 9);
    EXPECT_EQ(words[1].cy, 0);
    EXPECT_EQ(words[2].cy, 7);

    // The first rect's centre is 31 / 2 = 15 in integers. A fractional 15.5 would put it last
    // instead of tying with the others on x.
    std::vector<EdgeRect> rects{{10, 10, 21, 20}, {0, 50, 30, 52}, {10, 0, 20, 10}, {14, 0, 16, 2}};
    sort_rects_by_centre(rects);
    // Centres (15,15), (15,51), (15,5), (15,1): x ties broken by y.
    EXPECT_EQ(rects, (std::vector<EdgeRect>{
                         {14, 0, 16, 2}, {10, 0, 20, 10}, {10, 10, 21, 20}, {0, 50, 30, 52}}));

    // The two-word line has its middle at 20, between centres 10 and 30, so it moves to the front.
    // The lines at 30.7 and 30.2 share key 30 and must keep their input order, which needs a
    // stable sort.
    std::vector<TextLine> lines{{word(0, 30.7f, 10, 10)},
                                {word(0, 30.2f, 10, 10)},
                                {word(0, 10, 10, 10), word(20, 30, 10, 10)}};
    ASSERT_TRUE(sort_lines_by_mid_y(lines).has_value());
    // Keys 30, 30, 20.
    EXPECT_EQ(lines[0].size(), 2u);
    EXPECT_EQ(lines[1][0].cy, 30.7f);
    EXPECT_EQ(lines[2][0].cy, 30.2f);
}

TEST(Orderings, EmptyLineIsReportedNotAborted) {
    std::vector<TextLine> lines{{word(0, 0, 10, 10)}, {}};
    auto r = sort_lines_by_mid_y(lines);
    ASSERT_FALSE(r.has_value());
    // The exact text is compared, so rewording the message breaks this test.
    EXPECT_EQ(r.error(), "assertion failed: !words.is_empty()");
}

TEST(Orderings, LineRecordsByIndex) {
    std::vector<LineRecognition> recs(3);
    // None of the three records starts in its final place, so a sort that does nothing fails on
    // all of them.
    recs[0].line.index = 2;
    recs[1].line.index = 0;
    recs[2].line.index = 1;
    sort_line_records_by_index(recs);
    EXPECT_EQ(recs[0].line.index, 0u);
    EXPECT_EQ(recs[1].line.index, 1u);
    EXPECT_EQ(recs[2].line.index, 2u);
}

}  // namespace
}  // namespace veilmark::ocr_engine

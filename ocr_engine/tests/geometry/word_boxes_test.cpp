/*
 * Checks the path from a text probability map to oriented word boxes: thresholding into a mask,
 * tracing contours, simplifying outlines, taking a convex hull, and fitting boxes that are widened
 * by a margin and dropped when too small. Each stage is tested alone on small drawings or point
 * lists, and the last test runs the map through to the boxes in one call. Coordinates are pixel
 * indices with y growing downwards, so a run of 12 pixels spans 11 units before the margin is
 * added.
 */
#include "ocr_engine/word_boxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ocr_engine/contours.h"
#include "ocr_engine/convex_hull.h"
#include "ocr_engine/simplify.h"

namespace veilmark::ocr_engine {
namespace {

// A mask drawn as rows of text: '#' is a text pixel.
struct Mask {
    // Row by row from the top, one byte per pixel, 1 for text and 0 for background.
    std::vector<std::uint8_t> cells;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Mask draw(const std::vector<std::string>& rows) {
    Mask m;
    m.height = static_cast<std::uint32_t>(rows.size());
    // The width comes from the first row, so the rows must be equally long, or the later ones
    // shift in the flat buffer. An empty drawing throws here.
    m.width = static_cast<std::uint32_t>(rows.at(0).size());
    for (const std::string& row : rows) {
        for (char c : row) m.cells.push_back(c == '#' ? 1 : 0);
    }
    return m;
}

std::vector<OrientedBox> boxes_of(const Mask& m) {
    // The margin of 3 is added on all four sides, which makes a lone pixel 6 x 6. Boxes with an
    // area under 100 are dropped.
    return word_boxes_from_contours(trace_contours(m.cells, m.width, m.height), 3.0f, 100.0f);
}

TEST(TextMask, ThresholdIsStrictAndNanIsBackground) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first value is the threshold itself and the second lies just above it, which separates a
    // strict comparison from an inclusive one.
    const std::vector<float> probs{0.2f, 0.20001f, nan, 1.0f, -1.0f};
    EXPECT_EQ(text_mask(probs, 0.2f), (std::vector<std::uint8_t>{0, 1, 0, 1, 0}));
}

TEST(TraceContours, ContourCountsAndStarts) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<PointI> starts;  // first point of every contour, in order
    };
    // Contours come in the order of their start pixels, top row first, then left to right. In the
    // ring with one thick wall, the border of the hole starts at (5, 1), the first wall pixel to
    // the right of the hole's top row. The thin ring yields no contour of its own for its hole,
    // and the thick ring yields none for the pixel inside it.
    const Case kCases[] = {
        {"single pixel", {".....", "..#..", "....."}, {{2, 1}}},
        {"touching the border", {"##.", "#..", "..."}, {{0, 0}}},
        {"same top row listed left to right", {"#.#", "#.#"}, {{0, 0}, {2, 0}}},
        {"higher top row first regardless of x", {"...#", "#..#", "#..."}, {{3, 0}, {0, 1}}},
        {"thick ring hides its inside",
         {"########", "########", "##....##", "##.#..##", "##....##", "########", "########"},
         {{0, 0}}},
        {"thin ring: text inside is traced",
         {"#####", "#...#", "#.#.#", "#...#", "#####"},
         {{0, 0}, {2, 2}}},
        {"thin left wall, thick right wall: hole border and inside traced",
         {"#######", "#....##", "#.#..##", "#....##", "#######"},
         {{0, 0}, {5, 1}, {2, 2}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Mask m = draw(c.rows);
        const auto contours = trace_contours(m.cells, m.width, m.height);
        ASSERT_EQ(contours.size(), c.starts.size());
        for (std::size_t i = 0; i < contours.size(); ++i) {
            ASSERT_FALSE(contours[i].empty());
            EXPECT_EQ(contours[i][0], c.starts[i]) << "contour " << i;
        }
    }
}

TEST(TraceContours, OuterBorderOfBlockVisitsCorners) {
    const Mask m = draw({"....", ".##.", ".##.", "...."});
    const auto contours = trace_contours(m.cells, m.width, m.height);
    ASSERT_EQ(contours.size(), 1u);
    // The trace goes down the left side first, which is counter-clockwise on screen, and does not
    // repeat the start point at the end.
    EXPECT_EQ(contours[0], (Contour{{1, 1}, {1, 2}, {2, 2}, {2, 1}}));
}

TEST(TraceContours, ShortMaskGivesNothing) {
    // Five cells cannot fill 3 x 2, and a width of 0 leaves no pixels; both give an empty result
    // instead of a read past the buffer.
    const std::vector<std::uint8_t> cells(5, 1);
    EXPECT_TRUE(trace_contours(cells, 3, 2).empty());
    EXPECT_TRUE(trace_contours(cells, 0, 2).empty());
}

TEST(Simplify, FarthestPointSplitsAndTiesGoLater) {
    // A closed square outline: the corner farthest from the start splits first, and the
    // straight runs collapse to their ends.
    std::vector<PointF> outline;
    // The four loops walk the outline so that no corner is listed twice and the start is not
    // repeated: 40 points, closed implicitly.
    for (int x = 0; x < 10; ++x) outline.push_back({float(x), 0});
    for (int y = 0; y < 10; ++y) outline.push_back({10, float(y)});
    for (int x = 10; x > 0; --x) outline.push_back({float(x), 10});
    for (int y = 10; y > 0; --y) outline.push_back({0, float(y)});
    EXPECT_EQ(simplify_closed_outline(outline, 2.0f),
              (std::vector<PointF>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));

    // Two inner points at the same distance: the later one is the split point.
    const std::vector<PointF> tie{{0, 0}, {3, 5}, {6, 5}, {9, 0}};
    // Both inner points lie 5 from the base line. After the split at (6, 5), the point (3, 5) is
    // 15 / sqrt(61), about 1.92, from the new segment, which is under the tolerance of 2, so it
    // goes.
    EXPECT_EQ(simplify_polyline(tie, 2.0f, true), (std::vector<PointF>{{0, 0}, {6, 5}, {9, 0}}));
    // Exactly the tolerance away is not far enough.
    const std::vector<PointF> near{{0, 0}, {5, 2}, {10, 0}};
    EXPECT_EQ(simplify_polyline(near, 2.0f, true), (std::vector<PointF>{{0, 0}, {10, 0}}));
    // The last argument decides whether the end point is written; without it, pieces can be joined
    // without doubling the shared point.
    EXPECT_EQ(simplify_polyline(near, 2.0f, false), (std::vector<PointF>{{0, 0}}));
}

TEST(ConvexHull, ClockwiseFromLowestLeftPivotWithoutCollinearOrRepeatedPoints) {
    // (5, 0) lies on an edge, (5, 5) inside, and (0, 10) appears twice; none of these may add a
    // hull point.
    const std::vector<PointF> pts{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}, {0, 10}};
    // Pivot (0, 10); y grows downwards, so on screen the hull turns clockwise.
    EXPECT_EQ(convex_hull(pts), (std::vector<PointF>{{0, 10}, {0, 0}, {10, 0}, {10, 10}}));
    const std::vector<PointF> one{{3, 4}};
    EXPECT_EQ(convex_hull(one), one);
}

TEST(WordBoxes, RunsPixelsAndBlocks) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        bool kept;
        OrientedBox box;  // checked when kept
    };
    // A run of n pixels gives a box of n - 1 + 6 by 6: 11 pixels make 16 x 6 = 96, dropped, and 12
    // make 17 x 6 = 102, kept. The block of 10 x 5 pixels spans 9 x 4 and becomes 15 x 10.
    const Case kCases[] = {
        {"isolated pixel is 6 x 6 and dropped", {"...", ".#.", "..."}, false, {}},
        {"run of 2 collapses", {"....", ".##.", "...."}, false, {}},
        {"run of 3 collapses", {".....", ".###.", "....."}, false, {}},
        {"run of 11 is area 96", {".###########."}, false, {}},
        {"run of 12 is area 102", {"############"}, true, {5.5f, 0.0f, 0.0f, 1.0f, 17.0f, 6.0f}},
        {"filled 10 x 5 block",
         {"............", ".##########.", ".##########.", ".##########.", ".##########.",
          ".##########.", "............"},
         true,
         {1.0f + 4.5f, 1.0f + 2.0f, 0.0f, 1.0f, 15.0f, 10.0f}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto boxes = boxes_of(draw(c.rows));
        if (!c.kept) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.box);
    }
}

TEST(WordBoxes, IsolatedPixelBoxBeforeTheAreaTest) {
    const Mask m = draw({"...", ".#.", "..."});
    const auto boxes =
        word_boxes_from_contours(trace_contours(m.cells, m.width, m.height), 3.0f, 0.0f);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (OrientedBox{1.0f, 1.0f, 0.0f, 1.0f, 6.0f, 6.0f}));
}

TEST(WordBoxes, SlantedSlabGetsARotatedBox) {
    // A slab of height 4 rising one row every 4 columns over 60 columns.
    std::vector<std::string> rows(30, std::string(64, '.'));
    for (int x = 0; x < 60; ++x) {
        // The top row of the slab goes from 20 at the left to 6 at the right, since 59 / 4 is 14,
        // so the slab stays inside the 30 x 64 drawing.
        for (int k = 0; k < 4; ++k) rows[20 - x / 4 + k][x + 2] = '#';
    }
    const auto boxes = boxes_of(draw(rows));
    ASSERT_EQ(boxes.size(), 1u);
    const OrientedBox& b = boxes[0];
    EXPECT_NEAR(std::hypot(b.up_x, b.up_y), 1.0f, 1e-5f);
    // The up-vector is perpendicular to the slope of about 1/4 (either orientation), and the box
    // is much tighter than the axis-aligned one (65 x 24 with the margin).
    EXPECT_NEAR(std::fabs(b.up_x), 0.24f, 0.03f);
    EXPECT_LT(b.width * b.height, 65.0f * 24.0f * 0.6f);
    EXPECT_GT(b.width, 60.0f);
    EXPECT_NEAR(b.cx, 2.0f + 29.5f, 1.0f);
}

TEST(WordBoxes, ProbabilityMapEndToEnd) {
    // Two words on one row of a 3-row map; each is a run of 12 pixels above the threshold.
    const std::uint32_t w = 30, h = 3;
    std::vector<float> map(w * h, 0.0f);
    // Adding w moves to the middle row. The background at columns 12 to 15 keeps the two runs
    // apart, and their centres are (0 + 11) / 2 = 5.5 and (16 + 27) / 2 = 21.5.
    for (std::uint32_t x = 0; x < 12; ++x) map[w + x] = 0.9f;
    for (std::uint32_t x = 16; x < 28; ++x) map[w + x] = 0.5f;
    const auto boxes = word_boxes_from_probability_map(map, w, h, 0.2f, 100.0f);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FLOAT_EQ(boxes[0].cx, 5.5f);
    EXPECT_FLOAT_EQ(boxes[1].cx, 21.5f);
    EXPECT_FLOAT_EQ(boxes[1].cy, 1.0f);
}

}  // namespace
}  // namespace veilmark::ocr_engine

#include "runtime/services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/thread_pool.h"

namespace veilmark::rt {
namespace {

FloatArray iota_array(std::vector<std::size_t> shape) {
    FloatArray a{shape, {}};
    std::size_t n = 1;
    for (auto d : shape) n *= d;
    for (std::size_t i = 0; i < n; ++i) a.data.push_back(static_cast<float>(i));
    return a;
}

TEST(Services, PadBelowAndRightKeepsTheImageTopLeft) {
    const FloatArray in = iota_array({1, 1, 2, 2});
    const std::size_t begin[] = {0, 0, 0, 0}, end[] = {0, 0, 1, 2};
    auto out = pad_constant(in, begin, end, -0.5f);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->shape, (std::vector<std::size_t>{1, 1, 3, 4}));
    EXPECT_EQ(out->data, (std::vector<float>{0, 1, -0.5f, -0.5f, 2, 3, -0.5f, -0.5f, -0.5f, -0.5f,
                                             -0.5f, -0.5f}));
    const std::size_t short_list[] = {0, 0};
    EXPECT_FALSE(pad_constant(in, short_list, short_list, 0.0f));
}

TEST(Services, SliceTakesTheBoxAndRefusesRangesOutsideTheAxis) {
    const FloatArray in = iota_array({1, 1, 3, 4});
    const AxisRange keep[] = {{0, 1}, {0, 1}, {1, 3}, {0, 2}};
    auto out = slice(in, keep);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->shape, (std::vector<std::size_t>{1, 1, 2, 2}));
    EXPECT_EQ(out->data, (std::vector<float>{4, 5, 8, 9}));
    const AxisRange bad[] = {{0, 1}, {0, 1}, {0, 4}};
    auto err = slice(in, bad);
    ASSERT_FALSE(err);
    EXPECT_NE(err.error().find("outside axis 2"), std::string::npos);
}

TEST(Services, BilinearResampleUsesHalfPixelPositions) {
    // 1x2 -> 1x4: half-pixel positions -0.25, 0.25, 0.75, 1.25, clamped to the edge pixels.
    FloatArray in{{1, 1, 1, 2}, {0.0f, 4.0f}};
    auto up = resize_bilinear(in, 1, 4);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->data, (std::vector<float>{0.0f, 1.0f, 3.0f, 4.0f}));
    // Same size reproduces the values.
    const FloatArray img = iota_array({1, 2, 3, 5});
    ThreadPool pool(3);
    auto same = resize_bilinear(img, 3, 5, &pool);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->data, img.data);
    EXPECT_FALSE(resize_bilinear(iota_array({2, 2}), 4, 4));
}

TEST(Services, SameSizeIsCopiedNotResampled) {
    // A resample would turn the pixel left of the infinity into NaN (inf x 0) and the -0 above
    // a positive value into +0.
    const float inf = std::numeric_limits<float>::infinity();
    const FloatArray in{{1, 1, 2, 3}, {1.5f, inf, -0.0f, -2.0f, 0.25f, 1.0f}};
    auto out = resize_bilinear(in, 2, 3);
    ASSERT_TRUE(out);
    std::vector<float> plane(6, 7.0f);
    resize_bilinear_plane(in.data.data(), 2, 3, plane.data(), 2, 3);
    for (const std::vector<float>* got : {&out->data, &plane})
        for (std::size_t i = 0; i < in.data.size(); ++i) {
            EXPECT_EQ((*got)[i], in.data[i]) << i;
            EXPECT_EQ(std::signbit((*got)[i]), std::signbit(in.data[i])) << i;
        }
}

TEST(Services, ArgMaxTieAndNanRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> row;
        std::int64_t want;
    };
    const Case kCases[] = {
        {{0.2f, 0.5f, 0.5f}, 2},      // equal maxima: highest index
        {{1.0f, nan, 3.0f, nan}, 1},  // NaN beats numbers, first NaN among NaNs
        {{-1.0f}, 0},
        {{3.0f, 1.0f, 2.0f}, 0},
    };
    for (const Case& c : kCases) {
        FloatArray a{{1, c.row.size()}, c.row};
        auto r = argmax(a, 1);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data, (std::vector<std::int64_t>{c.want}));
    }
    // Along a non-innermost axis.
    FloatArray cols{{2, 3}, {5, 1, 7, 5, 9, 2}};
    auto r = argmax(cols, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shape, (std::vector<std::size_t>{3}));
    EXPECT_EQ(r->data, (std::vector<std::int64_t>{1, 1, 0}));
    EXPECT_FALSE(argmax(cols, 2));
}

TEST(Services, PolygonFillEvenOdd) {
    // Axis-aligned rectangle: every pixel of the half-open box is in.
    const IntPoint rect[] = {{30, 15}, {70, 15}, {70, 25}, {30, 25}};
    PolygonMask m = fill_polygon_even_odd(rect);
    EXPECT_EQ(m.min_x, 30);
    EXPECT_EQ(m.min_y, 15);
    ASSERT_EQ(m.width, 40u);
    ASSERT_EQ(m.height, 10u);
    for (auto v : m.inside) EXPECT_EQ(v, 1);

    // Triangle: edge positions round up, so the slanted edge starts at ceil.
    const IntPoint tri[] = {{0, 0}, {4, 0}, {0, 3}};
    m = fill_polygon_even_odd(tri);
    ASSERT_EQ(m.width, 4u);
    ASSERT_EQ(m.height, 3u);
    // Row y: edges x=0 (left) and x = 4 - ceil(4y/3)... from (0,3)->(4,0) taken upward: x = 4 +
    // ceil(y*(0-4)/3).
    const std::vector<std::uint8_t> want = {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0};
    EXPECT_EQ(m.inside, want);

    // Two overlapping squares listed as one outline: the overlap is outside by the even-odd rule.
    const IntPoint bow[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0},
                            {1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}};
    m = fill_polygon_even_odd(bow);
    ASSERT_EQ(m.width, 3u);
    EXPECT_EQ(m.inside, (std::vector<std::uint8_t>{1, 1, 0, 1, 0, 1, 0, 1, 1}));
    EXPECT_TRUE(fill_polygon_even_odd({}).inside.empty());
}

}  // namespace
}  // namespace veilmark::rt

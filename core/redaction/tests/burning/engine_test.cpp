/*
 * Checks how redaction regions are burned into an RGB image, from rounding to pixel bounds up to
 * whole plans. Small tests fix single rules: patches are computed from the source, fills go on
 * after the patches, and protected pixels keep the source. The blur, the pixelation and the
 * complete burn are then compared with slow reference versions written out below, and the results
 * must be equal byte for byte. A change to the arithmetic or the burn order in the engine
 * therefore has to be made in the references as well.
 */
#include "core/redaction/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/redaction/protection_mask.h"
#include "core/redaction/tests/burning/test_images.h"

namespace veilmark {
namespace {

using test::region;
using test::screenshot;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PixelBounds, RoundsOutwardAndClampsAtTheImage) {
    struct Case {
        const char* name;
        double x, y, w, h;
        PixelBounds want;
    };
    // Starts round down and ends round up: x 10.2 with width 5.3 ends at 15.5, giving columns 10
    // to 16, end excluded. Ends are clamped to the image, but starts only at zero and at the
    // largest 32-bit value, so a region right of the image keeps x0 = 120 with x1 = 100. NaN
    // becomes 0.
    const Case kCases[] = {
        {"fractional", 10.2, 3.0, 5.3, 2.0, {10, 3, 16, 5}},
        {"past right and bottom edge", 90.0, 40.0, 50.0, 50.0, {90, 40, 100, 50}},
        {"negative origin", -5.5, -2.0, 10.0, 4.0, {0, 0, 5, 2}},
        {"wholly right of image", 120.0, 0.0, 5.0, 5.0, {120, 0, 100, 5}},
        {"wholly below image", 0.0, 60.0, 5.0, 5.0, {0, 60, 5, 50}},
        {"wholly left of image", -20.0, 0.0, 5.0, 5.0, {0, 0, 0, 5}},
        {"negative width", 10.0, 10.0, -3.0, 5.0, {10, 10, 7, 15}},
        {"NaN everywhere", kNaN, kNaN, kNaN, kNaN, {0, 0, 0, 0}},
        {"infinite size", 1.0, 1.0, kInf, kInf, {1, 1, 100, 50}},
        {"negative infinity", -kInf, -kInf, 3.0, 3.0, {0, 0, 0, 0}},
        {"huge origin", 1e300, 1e30, 1.0, 1.0, {4294967295u, 4294967295u, 100, 50}},
    };
    for (const Case& c : kCases) {
        const PixelBounds got = pixel_bounds(region(c.x, c.y, c.w, c.h, StyleKind::Solid), 100, 50);
        EXPECT_EQ(got, c.want) << c.name;
    }
    // A start beyond the end counts as empty, just like a start equal to it, so callers need no
    // separate test for inverted bounds.
    EXPECT_TRUE((PixelBounds{120, 0, 100, 5}).empty());
    EXPECT_TRUE((PixelBounds{0, 0, 0, 0}).empty());
}

// Every pixel outside `changed` equals the source.
void expect_unchanged_outside(const RgbImage& got, const RgbImage& src, PixelBounds changed) {
    for (std::uint32_t y = 0; y < src.height; ++y) {
        for (std::uint32_t x = 0; x < src.width; ++x) {
            // `changed` is half-open, so column x1 and row y1 already have to equal the source.
            if (changed.contains(x, y)) continue;
            ASSERT_TRUE(std::equal(got.at(x, y), got.at(x, y) + 3, src.at(x, y))) << x << "," << y;
        }
    }
}

bool pixel_is(const RgbImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t v) {
    const std::uint8_t* p = img.at(x, y);
    return p[0] == v && p[1] == v && p[2] == v;
}

TEST(BurnRegions, EmptyListAndRegionsOutsideTheImageLeaveAnExactCopy) {
    const RgbImage src = screenshot(64, 40);
    EXPECT_EQ(burn_regions(nullptr, src, {}), src);
    // Each of these gives empty bounds. The first ends at -10 and clamps to 0..0, the one at x 70
    // starts past the width of 64, height -1 ends above its start, and a NaN x makes both
    // horizontal bounds 0.
    const std::vector<RedactionRegion> outside = {
        region(-30, 5, 20, 5, StyleKind::Solid),    region(70, 5, 20, 5, StyleKind::Blur),
        region(5, -30, 5, 20, StyleKind::Pixelate), region(5, 45, 5, 20, StyleKind::Solid),
        region(5, 5, 0, 10, StyleKind::Solid),      region(5, 5, 10, -1, StyleKind::Blur),
        region(kNaN, 5, 10, 10, StyleKind::Solid)};
    EXPECT_EQ(burn_regions(nullptr, src, outside), src);
}

TEST(BurnRegions, SourceIsNeverModified) {
    const RgbImage src = screenshot(64, 40);
    const RgbImage before = src;
    const std::vector<RedactionRegion> regions = {region(2, 2, 30, 20, StyleKind::Blur),
                                                  region(10, 10, 20, 20, StyleKind::Solid)};
    const RgbImage out = burn_regions(nullptr, src, regions);
    EXPECT_EQ(src, before);
    // Without this the test would also pass if nothing were burned.
    EXPECT_NE(out, src);
}

TEST(BurnRegions, SolidFillCoversTheRoundedBoundsInItsColour) {
    const RgbImage src = screenshot(40, 20);
    struct Case {
        FillColour fill;
        std::uint8_t value;
    };
    const Case kCases[] = {
        {FillColour::Black, 0}, {FillColour::White, 255}, {FillColour::Grey, 128}};
    for (const Case& c : kCases) {
        const std::vector<RedactionRegion> regions = {
            region(10.2, 4.5, 5.3, 3.0, StyleKind::Solid, c.fill)};
        const RgbImage out = burn_regions(nullptr, src, regions);
        // From the region above: 10.2 + 5.3 = 15.5 rounds up to 16, and 4.5 + 3.0 = 7.5 rounds up
        // to 8, while the starts round down to 10 and 4.
        const PixelBounds b{10, 4, 16, 8};
        for (std::uint32_t y = b.y0; y < b.y1; ++y)
            for (std::uint32_t x = b.x0; x < b.x1; ++x) EXPECT_TRUE(pixel_is(out, x, y, c.value));
        expect_unchanged_outside(out, src, b);
    }
}

TEST(BurnRegions, SolidListedBeforeAnOverlappingBlurStaysSolid) {
    const RgbImage src = screenshot(120, 80);
    // The blur is listed later and covers the whole solid area, so burning strictly in list order
    // would smear the black. Fills have to wait until the patches are in place.
    const std::vector<RedactionRegion> regions = {region(20, 20, 30, 20, StyleKind::Solid),
                                                  region(10, 10, 60, 50, StyleKind::Blur)};
    const RgbImage out = burn_regions(nullptr, src, regions);
    for (std::uint32_t y = 20; y < 40; ++y)
        for (std::uint32_t x = 20; x < 50; ++x) ASSERT_TRUE(pixel_is(out, x, y, 0));
    const RgbImage blurred = blur_patch(src, {10, 10, 70, 60});
    // A pixel inside the blur but outside the solid. The patch has its own origin at the bounds'
    // corner (10, 10), so image pixel (65, 55) is patch pixel (55, 45).
    EXPECT_TRUE(std::equal(out.at(65, 55), out.at(65, 55) + 3, blurred.at(55, 45)));
}

TEST(BurnRegions, OverlappingBlursDoNotCompoundAndTheLaterWins) {
    const RgbImage src = screenshot(160, 100);
    const PixelBounds first{10, 10, 70, 60};
    const PixelBounds second{40, 30, 110, 90};
    const std::vector<RedactionRegion> regions = {region(10, 10, 60, 50, StyleKind::Blur),
                                                  region(40, 30, 70, 60, StyleKind::Blur)};
    const RgbImage out = burn_regions(nullptr, src, regions);
    // Both expected patches come from the untouched source. In the shared area, columns 40 to 69
    // and rows 30 to 59, the later patch alone must show; blurring the already blurred pixels
    // would give other values.
    const RgbImage later = blur_patch(src, second);
    const RgbImage earlier = blur_patch(src, first);
    for (std::uint32_t y = 10; y < 90; ++y) {
        for (std::uint32_t x = 10; x < 110; ++x) {
            const std::uint8_t* want = nullptr;
            if (second.contains(x, y))
                want = later.at(x - second.x0, y - second.y0);
            else if (first.contains(x, y))
                want = earlier.at(x - first.x0, y - first.y0);
            else
                continue;
            ASSERT_TRUE(std::equal(want, want + 3, out.at(x, y))) << x << "," << y;
        }
    }
}

TEST(BurnRegions, ProtectedPixelsKeepTheSourceExactly) {
    const RgbImage src = screenshot(60, 30);
    const std::vector<RedactionRegion> regions = {
        region(0, 0, 60, 30, StyleKind::Solid),
        region(10.5, 5.0, 4.0, 4.0, StyleKind::Solid, FillColour::Black,
               true),                                                      // keeps columns 10..14
        region(30, 10, 10, 10, StyleKind::Blur, FillColour::Black, true),  // protected and styled
        region(0, 0, 60, 30, StyleKind::Pixelate)};
    const RgbImage out = burn_regions(nullptr, src, regions);
    // The first box comes from 10.5 + 4.0 = 14.5 rounded up to 15: protected regions round outward
    // like the others, so a pixel that is only partly covered is still kept.
    const PixelBounds keep[] = {{10, 5, 15, 9}, {30, 10, 40, 20}};
    for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 60; ++x) {
            const bool kept = keep[0].contains(x, y) || keep[1].contains(x, y);
            if (kept)
                ASSERT_TRUE(std::equal(out.at(x, y), out.at(x, y) + 3, src.at(x, y)))
                    << x << "," << y;
            else
                ASSERT_TRUE(pixel_is(out, x, y, 0)) << x << "," << y;
        }
    }
}

TEST(BurnRegions, ProtectedAndSolidRegionIsNotFilled) {
    const RgbImage src = screenshot(30, 20);
    const std::vector<RedactionRegion> regions = {
        region(5, 5, 10, 10, StyleKind::Solid, FillColour::White, true)};
    // Protection overrides the region's own style, so the white fill must leave no trace and the
    // result is an exact copy.
    EXPECT_EQ(burn_regions(nullptr, src, regions), src);
}

TEST(PixelatePatch, BlocksAreTruncatedMeansOfTheirOwnPixels) {
    RgbImage src(40, 20);
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            std::uint8_t* p = src.at(x, y);
            // Each channel follows a different formula, so swapped channels, swapped axes or a
            // shifted origin would change the means. The first stays within a byte: 39 * 5 + 19 =
            // 214.
            p[0] = static_cast<std::uint8_t>(x * 5 + y);
            p[1] = static_cast<std::uint8_t>((x * y) % 251);
            p[2] = static_cast<std::uint8_t>(255 - x - y * 3);
        }
    const PixelBounds b{3, 2, 33, 15};  // 30 x 13: blocks 12, 12, 6 wide and 12, 1 high
    const RgbImage patch = pixelate_patch(src, b);
    ASSERT_EQ(patch.width, 30u);
    ASSERT_EQ(patch.height, 13u);
    // Block borders relative to the bounds, not to the image: the grid starts at the corner (3,
    // 2). The last entry of each list is the end, so the third column is 6 wide and the second row
    // 1 high.
    const std::uint32_t col_starts[] = {0, 12, 24, 30};
    const std::uint32_t row_starts[] = {0, 12, 13};
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 3; ++bx) {
            std::uint64_t sum[3] = {};
            std::uint64_t n = 0;
            for (std::uint32_t y = row_starts[by]; y < row_starts[by + 1]; ++y)
                for (std::uint32_t x = col_starts[bx]; x < col_starts[bx + 1]; ++x, ++n)
                    for (int c = 0; c < 3; ++c) sum[c] += src.at(b.x0 + x, b.y0 + y)[c];
            for (std::uint32_t y = row_starts[by]; y < row_starts[by + 1]; ++y)
                for (std::uint32_t x = col_starts[bx]; x < col_starts[bx + 1]; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(patch.at(x, y)[c], sum[c] / n) << bx << "," << by << " ch " << c;
        }
    }
}

// The plain convolution the blur must reproduce bit for bit: the whole crop, rows then
// columns, each tap added in index order in 32-bit floats.
RgbImage reference_blur(const RgbImage& src, PixelBounds b) {
    // The crop reaches 40 pixels beyond the bounds, cut at the image. That is less than the
    // kernel's 65 taps to each side, so edge replication starts at the crop's border even where
    // the image goes on. Bounds starting at column 50 give a crop from column 10, and taps further
    // left repeat column 10.
    const int cx0 = std::max(0, static_cast<int>(b.x0) - 40);
    const int cy0 = std::max(0, static_cast<int>(b.y0) - 40);
    const int cx1 = std::min<int>(src.width, static_cast<int>(b.x1) + 40);
    const int cy1 = std::min<int>(src.height, static_cast<int>(b.y1) + 40);
    const int cw = cx1 - cx0, ch = cy1 - cy0;
    double raw[131], sum = 0;
    // The weights are Gaussian with a deviation of 20, centred on tap 65. They are summed and
    // divided in double and narrowed to float only afterwards; normalising in float could change
    // the last bits.
    for (int i = 0; i < 131; ++i)
        sum += raw[i] = std::exp(-0.5 * ((i - 65) / 20.0) * ((i - 65) / 20.0));
    float k[131];
    for (int i = 0; i < 131; ++i) k[i] = static_cast<float>(raw[i] / sum);
    // The horizontal pass covers all rows of the crop, since the vertical pass reads rows above
    // and below the bounds. Its results stay unrounded floats.
    std::vector<float> rows(static_cast<std::size_t>(cw * ch * 3));
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            for (int c = 0; c < 3; ++c) {
                float acc = 0;
                for (int i = 0; i < 131; ++i) {
                    // Taps that fall outside the crop take its first or last column, so the
                    // weights still add up to about 1 at the borders.
                    const int sx = std::clamp(x + i - 65, 0, cw - 1);
                    acc += k[i] * static_cast<float>(src.at(cx0 + sx, cy0 + y)[c]);
                }
                rows[(y * cw + x) * 3 + c] = acc;
            }
    RgbImage out(b.x1 - b.x0, b.y1 - b.y0);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // Position of the output pixel inside the crop. Away from the image's edges this
                // is 40 + x; at the left edge the crop starts at 0 and the offset shrinks to b.x0.
                const int px = static_cast<int>(b.x0) - cx0 + static_cast<int>(x);
                const int py = static_cast<int>(b.y0) - cy0 + static_cast<int>(y);
                float acc = 0;
                for (int i = 0; i < 131; ++i) {
                    const int sy = std::clamp(py + i - 65, 0, ch - 1);
                    acc += k[i] * rows[(sy * cw + px) * 3 + c];
                }
                // The only rounding to a byte, done after both passes and to the nearest value
                // rather than by truncation as in pixelation.
                out.at(x, y)[c] = static_cast<std::uint8_t>(std::lround(acc));
            }
    return out;
}

TEST(BlurPatch, MatchesThePlainConvolutionWithEdgeReplication) {
    const RgbImage src = screenshot(170, 120);
    struct Case {
        const char* name;
        PixelBounds b;
    };
    // The cases cut the crop on no side, on the left, and on the right and bottom. The single
    // pixel has a crop of 81 by 81, narrower than the 131 taps, so replication happens at both
    // ends of one row.
    const Case kCases[] = {
        {"far from the edges", {50, 45, 110, 75}},
        {"touching the left edge", {0, 30, 25, 50}},
        {"in the bottom-right corner", {150, 110, 170, 120}},
        {"one pixel", {80, 60, 81, 61}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(blur_patch(src, c.b), reference_blur(src, c.b)) << c.name;
    }
}

TEST(BurnRegions, BlurChangesOnlyTheBoundsAndIgnoresTheFill) {
    const RgbImage src = screenshot(200, 140);
    const PixelBounds b{60, 50, 130, 90};
    const RgbImage black =
        burn_regions(nullptr, src, std::vector{region(60, 50, 70, 40, StyleKind::Blur)});
    const RgbImage white = burn_regions(
        nullptr, src, std::vector{region(60, 50, 70, 40, StyleKind::Blur, FillColour::White)});
    EXPECT_EQ(black, white);
    expect_unchanged_outside(black, src, b);
    int changed = 0;
    for (std::uint32_t y = b.y0; y < b.y1; ++y)
        for (std::uint32_t x = b.x0; x < b.x1; ++x)
            changed += !std::equal(black.at(x, y), black.at(x, y) + 3, src.at(x, y));
    // The bounds hold 70 * 40 = 2800 pixels, and more than 2520 of them must differ. This catches
    // a blur that is skipped in both images, which the comparison of the two fills would not
    // notice.
    EXPECT_GT(changed, static_cast<int>((b.x1 - b.x0) * (b.y1 - b.y0)) * 9 / 10);
}

TEST(PastePatch, PixelsBeyondAShortPatchBecomeBlack) {
    RgbImage img(6, 4);
    std::fill(img.pixels.begin(), img.pixels.end(), 200);
    RgbImage patch(2, 1);
    std::fill(patch.pixels.begin(), patch.pixels.end(), 90);
    // The bounds are 3 by 2 but the patch only 2 by 1, so four pixels have no patch value. Three
    // of them turn black instead of showing the source, and the protected one at (3, 1) keeps its
    // 200.
    const std::vector<PixelBounds> prot = {{3, 1, 4, 2}};
    paste_patch(img, {1, 0, 4, 2}, patch, prot);
    EXPECT_TRUE(pixel_is(img, 1, 0, 90));
    EXPECT_TRUE(pixel_is(img, 2, 0, 90));
    EXPECT_TRUE(pixel_is(img, 3, 0, 0));
    EXPECT_TRUE(pixel_is(img, 1, 1, 0));
    EXPECT_TRUE(pixel_is(img, 3, 1, 200));  // protected
    EXPECT_TRUE(pixel_is(img, 0, 0, 200));  // outside
}

// The mask must say exactly what a scan of the protected list says, for every pixel of its area,
// and nothing outside it.
TEST(ProtectionMask, AgreesWithAScanOfTheProtectedList) {
    struct Case {
        const char* name;
        std::vector<PixelBounds> list;
        PixelBounds area;
    };
    // Column 64 matters for the case about words of bits: one box runs from 1 to 69 and another
    // covers just 63 and 64. In the case with a cut area, the box at row 0 lies wholly above the
    // area, and the one ending at 90 is cut at 68.
    const Case kCases[] = {
        {"none", {}, {0, 0, 70, 30}},
        {"overlapping and nested",
         {{2, 2, 20, 12}, {10, 5, 30, 25}, {12, 6, 14, 8}},
         {0, 0, 70, 30}},
        {"touching edges", {{0, 0, 5, 5}, {5, 0, 10, 5}, {0, 5, 5, 10}}, {0, 0, 70, 30}},
        {"wider than one word of bits", {{1, 1, 69, 2}, {63, 3, 65, 29}}, {0, 0, 70, 30}},
        {"cut by an area that starts inside the image",
         {{0, 0, 30, 30}, {50, 10, 90, 12}, {65, 0, 66, 1}},
         {20, 8, 68, 20}},
        {"single pixels on many rows",
         {{3, 1, 4, 2}, {3, 3, 4, 4}, {9, 3, 10, 4}, {9, 29, 10, 30}},
         {0, 0, 70, 30}},
    };
    for (const Case& c : kCases) {
        const ProtectionMask mask(c.list, c.area);
        // The loops run 4 pixels past the largest area on the right and below, so questions
        // outside the area are asked too and must be answered with false.
        for (std::uint32_t y = 0; y < 34; ++y) {
            for (std::uint32_t x = 0; x < 74; ++x) {
                const bool want = c.area.contains(x, y) && is_protected_pixel(c.list, x, y);
                ASSERT_EQ(mask.contains(x, y), want) << c.name << " at " << x << "," << y;
            }
        }
    }
}

// The part of a patch computed alone equals the whole patch cut to that part.
TEST(PatchParts, EqualTheWholePatchCutToThePart) {
    const RgbImage src = screenshot(230, 170);
    struct Case {
        const char* name;
        PixelBounds b, part;
    };
    // A part has to give the values of the whole patch, although its blocks and crop still depend
    // on the full bounds. In the last case the part starts 27 columns and 14 rows into the bounds,
    // which is 3 columns into the third block and 2 rows into the second. Those blocks must still
    // average their pixels outside the part.
    const Case kCases[] = {
        {"the whole bounds", {20, 15, 200, 150}, {20, 15, 200, 150}},
        {"a middle band", {20, 15, 200, 150}, {21, 70, 199, 90}},
        {"a corner far from the crop rows it starts with", {0, 0, 230, 170}, {150, 120, 230, 170}},
        {"one pixel", {20, 15, 200, 150}, {137, 44, 138, 45}},
        {"starting inside a pixelate block", {3, 3, 100, 100}, {30, 17, 61, 40}},
    };
    for (const Case& c : kCases) {
        const RgbImage blur = blur_patch(src, c.b);
        const RgbImage pixelated = pixelate_patch(src, c.b);
        const RgbImage blur_cut = blur_part(src, c.b, c.part);
        const RgbImage pixelated_cut = pixelate_part(src, c.b, c.part);
        ASSERT_EQ(blur_cut.width, c.part.x1 - c.part.x0) << c.name;
        ASSERT_EQ(blur_cut.height, c.part.y1 - c.part.y0) << c.name;
        ASSERT_EQ(pixelated_cut.width, blur_cut.width) << c.name;
        ASSERT_EQ(pixelated_cut.height, blur_cut.height) << c.name;
        for (std::uint32_t y = 0; y < blur_cut.height; ++y) {
            for (std::uint32_t x = 0; x < blur_cut.width; ++x) {
                // Shifts from the part's origin to that of the whole patch: for the single pixel,
                // 137 - 20 = 117 and 44 - 15 = 29.
                const std::uint32_t wx = c.part.x0 - c.b.x0 + x, wy = c.part.y0 - c.b.y0 + y;
                ASSERT_TRUE(std::equal(blur_cut.at(x, y), blur_cut.at(x, y) + 3, blur.at(wx, wy)))
                    << c.name << " blur at " << x << "," << y;
                ASSERT_TRUE(std::equal(pixelated_cut.at(x, y), pixelated_cut.at(x, y) + 3,
                                       pixelated.at(wx, wy)))
                    << c.name << " pixelate at " << x << "," << y;
            }
        }
    }
}

// Averages blocks of 12 by 12 counted from the bounds' corner, each cut off at the right and
// bottom ends. Only source pixels inside the bounds enter a mean, and the division truncates. The
// bounds must lie inside the image.
RgbImage reference_pixelate(const RgbImage& src, PixelBounds b) {
    RgbImage out(b.x1 - b.x0, b.y1 - b.y0);
    for (std::uint32_t by = 0; by < out.height; by += 12) {
        for (std::uint32_t bx = 0; bx < out.width; bx += 12) {
            const std::uint32_t ey = std::min(by + 12, out.height);
            const std::uint32_t ex = std::min(bx + 12, out.width);
            for (int c = 0; c < 3; ++c) {
                std::uint64_t sum = 0;
                for (std::uint32_t y = by; y < ey; ++y)
                    for (std::uint32_t x = bx; x < ex; ++x) sum += src.at(b.x0 + x, b.y0 + y)[c];
                const std::uint64_t n = std::uint64_t{ex - bx} * (ey - by);
                for (std::uint32_t y = by; y < ey; ++y)
                    for (std::uint32_t x = bx; x < ex; ++x)
                        out.at(x, y)[c] = static_cast<std::uint8_t>(sum / n);
            }
        }
    }
    return out;
}

// The burn written as plainly as possible: every patch whole, from the source, pasted in list
// order, then every fill, each pixel tested against the whole protected list.
RgbImage reference_burn(const RgbImage& src, const std::vector<RedactionRegion>& regions) {
    RgbImage out = src;
    std::vector<PixelBounds> prot;
    // The protected list is gathered from the entire plan before anything is written, so a
    // protected region also guards against regions listed ahead of it.
    for (const auto& r : regions) {
        const PixelBounds b = pixel_bounds(r, src.width, src.height);
        if (r.is_protected && !b.empty()) prot.push_back(b);
    }
    // Patches and fills both go through this one function, so neither can reach a protected pixel.
    const auto write = [&](std::uint32_t x, std::uint32_t y, const std::uint8_t* v) {
        if (!is_protected_pixel(prot, x, y)) std::copy(v, v + 3, out.at(x, y));
    };
    // Patches read `src` and not `out`, so overlapping patches do not build on each other, and the
    // last one in the list stays visible.
    for (const auto& r : regions) {
        const PixelBounds b = pixel_bounds(r, src.width, src.height);
        if (r.is_protected || b.empty()) continue;
        if (r.style != StyleKind::Blur && r.style != StyleKind::Pixelate) continue;
        const RgbImage patch =
            r.style == StyleKind::Blur ? reference_blur(src, b) : reference_pixelate(src, b);
        for (std::uint32_t y = b.y0; y < b.y1; ++y)
            for (std::uint32_t x = b.x0; x < b.x1; ++x) write(x, y, patch.at(x - b.x0, y - b.y0));
    }
    // A second pass over the whole list puts the fills above every patch, wherever they are
    // listed. Labeled burns as a plain fill here; no text is drawn.
    for (const auto& r : regions) {
        const PixelBounds b = pixel_bounds(r, src.width, src.height);
        if (r.is_protected || b.empty()) continue;
        if (r.style != StyleKind::Solid && r.style != StyleKind::Labeled) continue;
        const std::uint8_t v = fill_value(r.fill);
        const std::uint8_t colour[3] = {v, v, v};
        for (std::uint32_t y = b.y0; y < b.y1; ++y)
            for (std::uint32_t x = b.x0; x < b.x1; ++x) write(x, y, colour);
    }
    return out;
}

// Builds a protected region that also asks for a solid black fill, so a burn that overlooked the
// flag would show up as black pixels.
RedactionRegion guard(double x, double y, double w, double h) {
    return region(x, y, w, h, StyleKind::Solid, FillColour::Black, true);
}

TEST(BurnRegions, MatchesAPlainBurnOfEveryRegionInTurn) {
    constexpr auto kSolid = StyleKind::Solid, kLabeled = StyleKind::Labeled,
                   kBlur = StyleKind::Blur, kPixelate = StyleKind::Pixelate;
    const RgbImage src = screenshot(96, 64);
    // Six overlapping regions of 50 by 30, each moved 7 right and 5 down from the one before,
    // alternating blur and pixelate. The last ends at (85, 55), still inside the 96 by 64 image,
    // so none is cut.
    std::vector<RedactionRegion> staggered;
    for (int i = 0; i < 6; ++i)
        staggered.push_back(region(i * 7, i * 5, 50, 30, i % 2 == 0 ? kBlur : kPixelate));
    staggered.push_back(guard(20, 12, 9, 9));
    struct Case {
        const char* name;
        std::vector<RedactionRegion> regions;
    };
    // The cases aim at results that a burn could get wrong by leaving out hidden work. In the one
    // with a hidden left side, the blur covers columns up to 29, but the third pixelate block
    // spans columns 27 to 38, so its mean must still count the hidden columns 27 to 29. The small
    // guard at (45.5, 3.2) rounds outward to 2 by 2 pixels, and the repeated blur must look the
    // same as a single one.
    const Case kCases[] = {
        {"each style alone",
         {region(10, 10, 30, 20, kSolid), region(50, 5, 30, 12, kLabeled, FillColour::White),
          region(5, 35, 40, 25, kBlur), region(55, 30, 37, 30, kPixelate)}},
        {"overlapping protected regions inside a solid",
         {region(0, 0, 96, 64, kSolid, FillColour::Grey), guard(10, 10, 20, 20),
          guard(20, 20, 20, 20), guard(45.5, 3.2, 1, 1)}},
        {"protected inside blur and pixelate",
         {region(0, 0, 60, 64, kBlur), region(40, 0, 56, 64, kPixelate), guard(20, 20, 30, 10),
          guard(44, 30, 5, 5)}},
        {"regions at and past the edges",
         {region(-10, -10, 30, 30, kBlur), region(80, 50, 40, 40, kPixelate),
          region(90, -5, 20, 20, kSolid), guard(-5, 55, 10, 20), guard(94, 0, 5, 64)}},
        {"the same whole-image blur three times",
         {region(0, 0, 96, 64, kBlur), region(0, 0, 96, 64, kBlur), guard(30, 30, 4, 4),
          region(0, 0, 96, 64, kBlur)}},
        {"staggered blurs and pixelates", staggered},
        {"patches under fills listed before them",
         {region(20, 10, 40, 20, kSolid), region(0, 40, 96, 10, kLabeled),
          region(0, 0, 96, 64, kBlur), region(10, 5, 70, 50, kPixelate)}},
        {"later small patches inside an earlier large one",
         {region(0, 0, 96, 64, kBlur), region(30, 20, 20, 20, kPixelate),
          region(35, 25, 5, 5, kBlur)}},
        {"pixelate hidden on its left keeps its own blocks",
         {region(3, 3, 60, 40, kPixelate), region(0, 0, 30, 64, kBlur)}},
        {"protected fills and patches burn nothing",
         {region(10, 10, 20, 20, kSolid, FillColour::White, true),
          region(40, 10, 20, 20, kBlur, FillColour::Black, true), region(0, 0, 50, 40, kPixelate)}},
    };
    for (const Case& c : kCases) {
        // Whole images are compared without tolerance, so a difference of one in one channel fails
        // the case.
        EXPECT_EQ(burn_regions(nullptr, src, c.regions), reference_burn(src, c.regions)) << c.name;
    }
}

}  // namespace
}  // namespace veilmark

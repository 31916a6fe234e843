/*
 * Checks the 2x enlargement against a slow reference in double precision and on a flat image.
 * reference_weights gives the normalised weights of one target position, and reference_enlarge
 * applies them down the columns, then along the rows. The first test compares both results byte by
 * byte on small patterned images; the second needs no reference, since a flat colour must come
 * back unchanged.
 */
#include "core/ocr/enlarge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace veilmark {
namespace {

// The resampling written out directly in double precision: weights of one target position on an
// axis of source length n.
std::vector<double> reference_weights(std::uint32_t n, std::uint32_t o, std::int64_t& first) {
    auto sinc = [](double t) {
        // The limit at zero is written out because 0 / 0 would give NaN and spoil the whole sum.
        return t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    };
    auto kernel = [&](double t) { return std::fabs(t) < 3.0 ? sinc(t) * sinc(t / 3.0) : 0.0; };
    // Centre of the target pixel in source coordinates: targets 0 and 1 lie at 0.25 and 0.75, both
    // inside source pixel 0.
    const double c = (o + 0.5) * 0.5;
    // The window is cut at the image border but keeps at least one pixel; n must not be 0. For n =
    // 9 and o = 8 the centre is 4.25, so the window runs from 1 up to, not including, 8.
    first = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(c - 3.0)), 0, n - 1);
    const std::int64_t end =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(c + 3.0)), first + 1, n);
    std::vector<double> w;
    double sum = 0.0;
    for (std::int64_t i = first; i < end; ++i) {
        w.push_back(kernel(static_cast<double>(i) - (c - 0.5)));
        sum += w.back();
    }
    // Dividing by the sum makes the weights add up to 1 even where the border cut the window, so
    // edges neither darken nor brighten.
    for (double& v : w) v /= sum;
    return w;
}

RgbImage reference_enlarge(const RgbImage& src) {
    const std::uint32_t w = src.width, h = src.height;
    std::vector<double> tall(std::size_t{2} * h * w * 3, 0.0);
    for (std::uint32_t oy = 0; oy < 2 * h; ++oy) {
        std::int64_t first;
        const auto ws = reference_weights(h, oy, first);
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                double t = 0.0;
                for (std::size_t k = 0; k < ws.size(); ++k) {
                    t += src.at(x, static_cast<std::uint32_t>(first + k))[ch] * ws[k];
                }
                // Kept unrounded and unclamped, so an overshoot of the vertical step still counts
                // in the horizontal one.
                tall[(std::size_t{oy} * w + x) * 3 + ch] = t;
            }
        }
    }
    RgbImage out(2 * w, 2 * h);
    for (std::uint32_t oy = 0; oy < 2 * h; ++oy) {
        for (std::uint32_t ox = 0; ox < 2 * w; ++ox) {
            std::int64_t first;
            const auto ws = reference_weights(w, ox, first);
            for (int ch = 0; ch < 3; ++ch) {
                double t = 0.0;
                for (std::size_t k = 0; k < ws.size(); ++k) {
                    t +=
                        tall[(std::size_t{oy} * w + static_cast<std::size_t>(first + k)) * 3 + ch] *
                        ws[k];
                }
                out.at(ox, oy)[ch] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(t, 0.0, 255.0)));
            }
        }
    }
    return out;
}

RgbImage patterned(std::uint32_t w, std::uint32_t h) {
    RgbImage img(w, h);
    std::uint32_t state = 12345;
    for (auto& b : img.pixels) {
        // Fixed start value and wrapping unsigned arithmetic give the same pattern on every run.
        state = state * 1103515245u + 12345u;
        // Hard black/white contrasts make the kernel overshoot, so the clamp is exercised too.
        b = (state >> 16) & 1 ? 255 : static_cast<std::uint8_t>((state >> 8) & 0x3F);
    }
    return img;
}

TEST(Enlarge2xLanczos3, MatchesTheSeparableDefinition) {
    struct Case {
        std::uint32_t w, h;
    };
    // Sides of 1 to 5 have every window cut by a border; sides of 7 and more also have room for
    // whole ones.
    const Case kCases[] = {{1, 1}, {1, 5}, {7, 1}, {2, 3}, {9, 8}, {13, 4}};
    for (const Case& c : kCases) {
        const RgbImage src = patterned(c.w, c.h);
        auto out = enlarge_2x_lanczos3(src);
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->width, 2 * c.w);
        ASSERT_EQ(out->height, 2 * c.h);
        const RgbImage ref = reference_enlarge(src);
        int worst = 0;
        for (std::size_t i = 0; i < ref.pixels.size(); ++i) {
            worst = std::max(worst, std::abs(int{out->pixels[i]} - int{ref.pixels[i]}));
        }
        // 32-bit sums may round a value that lies at .5 in double the other way.
        EXPECT_LE(worst, 1) << c.w << "x" << c.h;
    }
}

TEST(Enlarge2xLanczos3, KeepsFlatColourExactly) {
    // Three different channel values, so mixed-up channels would show as well.
    RgbImage src(5, 4);
    for (std::size_t i = 0; i < src.pixels.size(); i += 3) {
        src.pixels[i] = 10;
        src.pixels[i + 1] = 128;
        src.pixels[i + 2] = 250;
    }
    auto out = enlarge_2x_lanczos3(src);
    ASSERT_TRUE(out.has_value());
    for (std::size_t i = 0; i < out->pixels.size(); i += 3) {
        ASSERT_EQ(out->pixels[i], 10);
        ASSERT_EQ(out->pixels[i + 1], 128);
        ASSERT_EQ(out->pixels[i + 2], 250);
    }
}

}  // namespace
}  // namespace veilmark

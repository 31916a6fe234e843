/*
 * Doubles an RGB image in both directions with a Lanczos filter, run as two one-dimensional
 * passes. axis_taps works out, for each target position on an axis, which source samples
 * contribute and with what weight. The vertical pass uses the row taps to build a float image of
 * full target height but source width, and the horizontal pass applies the column taps to that.
 * Values are rounded to bytes only at the end, so the first pass adds no rounding to 8 bits.
 */
#include "ocr/enlarge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <vector>

#include "base/numeric.h"

namespace veilmark {
namespace {

// The value at zero is the limit of the formula, which would otherwise divide zero by zero.
float sinc(float t) {
    if (t == 0.0f) return 1.0f;
    const float a = t * std::numbers::pi_v<float>;
    return std::sin(a) / a;
}

float lanczos3(float t) {
    if (std::fabs(t) < 3.0f) return sinc(t) * sinc(t / 3.0f);
    return 0.0f;
}

// The source samples of one target position and their normalised weights.
struct Taps {
    // weights[k] belongs to source sample first + k.
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// Weights of every target position on an axis of source length n and target length 2n. The
// arithmetic is in 32-bit floats so that the result does not depend on the platform's wider
// types.
std::vector<Taps> axis_taps(std::uint32_t n) {
    constexpr float kRatio = 0.5f;
    constexpr float kSupport = 3.0f;  // 3 * max(1, ratio)
    const std::uint64_t out_n = std::uint64_t{n} * 2;
    std::vector<Taps> taps(out_n);
    for (std::uint64_t o = 0; o < out_n; ++o) {
        // Target 10 has its centre at 5.25 in source units. The window is then floor(2.25) = 2 up
        // to, but not including, ceil(8.25) = 9, which gives seven taps.
        const float centre = (static_cast<float>(o) + 0.5f) * kRatio;
        const std::int64_t left =
            std::clamp<std::int64_t>(floor_to<std::int64_t>(centre - kSupport), 0, std::int64_t{n} - 1);
        // The lower limit of left + 1 guarantees at least one tap, even for a source one pixel
        // long. As left is at most n - 1, the limits of the clamp never cross.
        const std::int64_t right = std::clamp<std::int64_t>(ceil_to<std::int64_t>(centre + kSupport),
                                                            left + 1, std::int64_t{n});
        // Sample i has its centre at i + 0.5, so the half is taken off here and distances can be
        // measured from the plain index.
        const float sample_centre = centre - 0.5f;
        Taps& t = taps[o];
        t.first = static_cast<std::uint32_t>(left);
        float sum = 0.0f;
        for (std::int64_t i = left; i < right; ++i) {
            const float w = lanczos3(static_cast<float>(i) - sample_centre);
            t.weights.push_back(w);
            sum += w;
        }
        // Near the borders part of the window is cut off and the raw weights no longer sum to one.
        // Dividing by their sum keeps an evenly coloured area at its colour.
        for (float& w : t.weights) w /= sum;
    }
    return taps;
}

}  // namespace

std::expected<RgbImage, std::string> enlarge_2x_lanczos3(const RgbImage& image) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    if (w == 0 || h == 0) return RgbImage{};
    // Keeps the doubled sizes below within 32 bits.
    if (w > UINT32_MAX / 2 || h > UINT32_MAX / 2) return std::unexpected("image too large to enlarge");
    const std::uint32_t out_w = w * 2;
    const std::uint32_t out_h = h * 2;
    const std::size_t row_len = static_cast<std::size_t>(w) * 3;
    try {
        const std::vector<Taps> rows = axis_taps(h);
        const std::vector<Taps> cols = axis_taps(w);

        // Vertical pass into floats. Each target row accumulates its source rows in tap order,
        // which is the per-pixel order of the sum as well.
        std::vector<float> tall(static_cast<std::size_t>(out_h) * row_len);
        for (std::uint32_t oy = 0; oy < out_h; ++oy) {
            float* dst = tall.data() + static_cast<std::size_t>(oy) * row_len;
            const Taps& t = rows[oy];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const float wk = t.weights[k];
                const std::uint8_t* src = image.row(t.first + static_cast<std::uint32_t>(k));
                for (std::size_t i = 0; i < row_len; ++i) dst[i] += static_cast<float>(src[i]) * wk;
            }
        }

        RgbImage out(out_w, out_h);
        for (std::uint32_t oy = 0; oy < out_h; ++oy) {
            const float* src = tall.data() + static_cast<std::size_t>(oy) * row_len;
            std::uint8_t* dst = out.row(oy);
            for (std::uint32_t ox = 0; ox < out_w; ++ox) {
                const Taps& t = cols[ox];
                float r = 0.0f, g = 0.0f, b = 0.0f;
                const float* p = src + static_cast<std::size_t>(t.first) * 3;
                for (std::size_t k = 0; k < t.weights.size(); ++k, p += 3) {
                    const float wk = t.weights[k];
                    r += p[0] * wk;
                    g += p[1] * wk;
                    b += p[2] * wk;
                }
                // Lanczos weights can be negative, so a sum beside a sharp edge may fall below 0
                // or rise above 255. It has to be clamped before it is narrowed to a byte.
                dst[std::size_t{ox} * 3 + 0] = round_to<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
                dst[std::size_t{ox} * 3 + 1] = round_to<std::uint8_t>(std::clamp(g, 0.0f, 255.0f));
                dst[std::size_t{ox} * 3 + 2] = round_to<std::uint8_t>(std::clamp(b, 0.0f, 255.0f));
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

}  // namespace veilmark

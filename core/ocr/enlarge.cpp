#include "core/ocr/enlarge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "runtime/thread_pool.h"

namespace veilmark {
namespace {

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
        const float centre = (static_cast<float>(o) + 0.5f) * kRatio;
        const std::int64_t left = std::clamp<std::int64_t>(
            floor_to<std::int64_t>(centre - kSupport), 0, std::int64_t{n} - 1);
        const std::int64_t right = std::clamp<std::int64_t>(
            ceil_to<std::int64_t>(centre + kSupport), left + 1, std::int64_t{n});
        const float sample_centre = centre - 0.5f;
        Taps& t = taps[o];
        t.first = static_cast<std::uint32_t>(left);
        float sum = 0.0f;
        for (std::int64_t i = left; i < right; ++i) {
            const float w = lanczos3(static_cast<float>(i) - sample_centre);
            t.weights.push_back(w);
            sum += w;
        }
        for (float& w : t.weights) w /= sum;
    }
    return taps;
}

constexpr std::uint32_t kHalfTaps = 3;
// Enough target rows per task that the row buffers' setup stays negligible.
constexpr std::size_t kRowsPerTask = 16;
constexpr std::size_t kTapCount = 2 * kHalfTaps + 1;

// Source columns m whose target columns 2m and 2m + 1 both take the taps m - 3 .. m + 3 with
// the weights of the first such pair.
struct Span {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::array<float, kTapCount> even{};
    std::array<float, kTapCount> odd{};
};

Span interior_span(const std::vector<Taps>& taps) {
    Span s;
    const auto n = static_cast<std::uint32_t>(taps.size() / 2);
    if (n < 2 * kHalfTaps + 1) return s;
    const Taps& e0 = taps[2 * kHalfTaps];
    const Taps& o0 = taps[2 * kHalfTaps + 1];
    if (e0.weights.size() != kTapCount || o0.weights.size() != kTapCount) return s;
    std::copy(e0.weights.begin(), e0.weights.end(), s.even.begin());
    std::copy(o0.weights.begin(), o0.weights.end(), s.odd.begin());
    s.begin = kHalfTaps;
    s.end = s.begin;
    // Stop at the first column that differs, whatever the reason: it and everything after it
    // take the per-pixel path.
    while (s.end + kHalfTaps < n) {
        const Taps& e = taps[2 * s.end];
        const Taps& o = taps[2 * s.end + 1];
        if (e.first != s.end - kHalfTaps || o.first != s.end - kHalfTaps ||
            !std::equal(e.weights.begin(), e.weights.end(), s.even.begin(), s.even.end()) ||
            !std::equal(o.weights.begin(), o.weights.end(), s.odd.begin(), s.odd.end())) {
            break;
        }
        ++s.end;
    }
    return s;
}

// The loops below are written apart with restrict so that they vectorise: a byte pointer may
// otherwise alias the float rows.
void add_scaled_bytes(float* __restrict dst, const std::uint8_t* __restrict src, std::size_t n,
                      float w) {
    for (std::size_t i = 0; i < n; ++i) dst[i] += static_cast<float>(src[i]) * w;
}

void add_scaled_pair(float* __restrict even, float* __restrict odd, const float* __restrict src,
                     std::size_t n, float we, float wo) {
    for (std::size_t i = 0; i < n; ++i) {
        even[i] += src[i] * we;
        odd[i] += src[i] * wo;
    }
}

std::uint8_t to_byte(float v) {
    return round_to<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

std::expected<RgbImage, std::string> enlarge_2x_lanczos3(const RgbImage& image) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    if (w == 0 || h == 0) return RgbImage{};
    if (w > UINT32_MAX / 2 || h > UINT32_MAX / 2)
        return std::unexpected("image too large to enlarge");
    const std::uint32_t out_w = w * 2;
    const std::uint32_t out_h = h * 2;
    const std::size_t row_len = static_cast<std::size_t>(w) * 3;
    try {
        const std::vector<Taps> rows = axis_taps(h);
        const std::vector<Taps> cols = axis_taps(w);

        const Span interior = interior_span(cols);
        RgbImage out(out_w, out_h);
        // Target rows are independent: each range of them has its own row buffers.
        const auto enlarge_rows = [&](std::size_t row_begin, std::size_t row_end) {
            std::vector<float> tall(row_len), even(row_len), odd(row_len);
            for (auto oy = static_cast<std::uint32_t>(row_begin); oy < row_end; ++oy) {
                // One target row of the vertical pass at a time, in floats: the whole intermediate
                // image would cost far more to allocate than to compute. Each target row sums its
                // source rows in tap order, which is the per-pixel order of the sum as well.
                std::fill(tall.begin(), tall.end(), 0.0f);
                const Taps& t = rows[oy];
                for (std::size_t k = 0; k < t.weights.size(); ++k) {
                    add_scaled_bytes(tall.data(),
                                     image.row(t.first + static_cast<std::uint32_t>(k)), row_len,
                                     t.weights[k]);
                }
                const float* src = tall.data();
                std::uint8_t* dst = out.row(oy);
                if (interior.end > interior.begin) {
                    const std::size_t n = std::size_t{interior.end - interior.begin} * 3;
                    const float* base = src + std::size_t{interior.begin - kHalfTaps} * 3;
                    std::fill_n(even.data(), n, 0.0f);
                    std::fill_n(odd.data(), n, 0.0f);
                    for (std::size_t k = 0; k < kTapCount; ++k) {
                        const float we = interior.even[k];
                        const float wo = interior.odd[k];
                        add_scaled_pair(even.data(), odd.data(), base + k * 3, n, we, wo);
                    }
                    std::uint8_t* d = dst + std::size_t{interior.begin} * 6;
                    for (std::size_t i = 0; i < n; i += 3, d += 6) {
                        for (std::size_t c = 0; c < 3; ++c) {
                            d[c] = to_byte(even[i + c]);
                            d[3 + c] = to_byte(odd[i + c]);
                        }
                    }
                }
                for (std::uint32_t ox = 0; ox < out_w; ++ox) {
                    const std::uint32_t m = ox / 2;
                    if (m >= interior.begin && m < interior.end) continue;
                    const Taps& t = cols[ox];
                    float r = 0.0f, g = 0.0f, b = 0.0f;
                    const float* p = src + static_cast<std::size_t>(t.first) * 3;
                    for (std::size_t k = 0; k < t.weights.size(); ++k, p += 3) {
                        const float wk = t.weights[k];
                        r += p[0] * wk;
                        g += p[1] * wk;
                        b += p[2] * wk;
                    }
                    dst[std::size_t{ox} * 3 + 0] = to_byte(r);
                    dst[std::size_t{ox} * 3 + 1] = to_byte(g);
                    dst[std::size_t{ox} * 3 + 2] = to_byte(b);
                }
            }
        };
        rt::ThreadPool::default_pool().parallel_ranges(out_h, kRowsPerTask, enlarge_rows);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

}  // namespace veilmark

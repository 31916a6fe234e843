#include "core/redaction/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/numeric.h"
#include "core/redaction/label_drawing.h"
#include "core/redaction/label_font.h"
#include "core/redaction/parallel_rows.h"

namespace veilmark {

namespace {

constexpr std::uint32_t kBlurMargin = 40;
constexpr int kBlurRadius = 65;
constexpr int kBlurTaps = 2 * kBlurRadius + 1;
constexpr double kBlurSigma = 20.0;
constexpr std::uint32_t kPixelateBlock = 12;

std::uint32_t bound_low(double v) {
    return floor_to<std::uint32_t>(v);
}

std::uint32_t bound_high(double v, std::uint32_t limit) {
    return std::min(ceil_to<std::uint32_t>(v), limit);
}

// Only the protected entries that meet the bounds can stop a write inside them; keeping their
// list order keeps the scan identical to scanning the whole list.
std::vector<PixelBounds> protected_within(std::span<const PixelBounds> protected_list,
                                          PixelBounds b) {
    std::vector<PixelBounds> out;
    for (const auto& p : protected_list) {
        if (p.x0 < b.x1 && b.x0 < p.x1 && p.y0 < b.y1 && b.y0 < p.y1) out.push_back(p);
    }
    return out;
}

struct BlurKernel {
    std::array<float, kBlurTaps> w{};
    BlurKernel() {
        std::array<double, kBlurTaps> raw{};
        double sum = 0.0;
        for (int i = 0; i < kBlurTaps; ++i) {
            const double t = (i - kBlurRadius) / kBlurSigma;
            raw[i] = std::exp(-0.5 * t * t);
            sum += raw[i];
        }
        for (int i = 0; i < kBlurTaps; ++i) w[i] = static_cast<float>(raw[i] / sum);
    }
};

const BlurKernel& blur_kernel() {
    static const BlurKernel k;
    return k;
}

// out[k] = sum over taps of w[t] * rows[t][k], starting from 0 and adding the taps one after
// another in index order, so every output sees exactly the sum order of the plain convolution
// whatever the vector width; the wider clones only process more outputs at once (no fused
// multiply-add: contraction is off).
__attribute__((target_clones("avx512f", "avx2", "default"))) void convolve_taps(
    float* __restrict acc, const float* const* rows, const float* w, std::size_t n) {
    int t = 0;
    for (; t + 4 <= kBlurTaps; t += 4) {
        const float w0 = w[t], w1 = w[t + 1], w2 = w[t + 2], w3 = w[t + 3];
        const float* __restrict r0 = rows[t];
        const float* __restrict r1 = rows[t + 1];
        const float* __restrict r2 = rows[t + 2];
        const float* __restrict r3 = rows[t + 3];
        const bool first = t == 0;
        for (std::size_t k = 0; k < n; ++k) {
            float a = first ? 0.0f : acc[k];
            a += w0 * r0[k];
            a += w1 * r1[k];
            a += w2 * r2[k];
            a += w3 * r3[k];
            acc[k] = a;
        }
    }
    for (; t < kBlurTaps; ++t) {
        const float wt = w[t];
        const float* __restrict r = rows[t];
        for (std::size_t k = 0; k < n; ++k) acc[k] += wt * r[k];
    }
}

}  // namespace

PixelBounds pixel_bounds(const RedactionRegion& r, std::uint32_t width, std::uint32_t height) {
    return PixelBounds{bound_low(r.x), bound_low(r.y), bound_high(r.x + r.w, width),
                       bound_high(r.y + r.h, height)};
}

std::vector<PixelBounds> protected_bounds(std::span<const RedactionRegion> regions,
                                          std::uint32_t width, std::uint32_t height) {
    std::vector<PixelBounds> out;
    for (const auto& r : regions) {
        if (!r.is_protected) continue;
        const PixelBounds b = pixel_bounds(r, width, height);
        if (!b.empty()) out.push_back(b);
    }
    return out;
}

bool is_protected_pixel(std::span<const PixelBounds> protected_list, std::uint32_t px,
                        std::uint32_t py) {
    for (const auto& p : protected_list) {
        if (p.contains(px, py)) return true;
    }
    return false;
}

std::uint8_t fill_value(FillColour fill) {
    switch (fill) {
        case FillColour::Black:
            return 0;
        case FillColour::White:
            return 255;
        case FillColour::Grey:
            return 128;
    }
    return 0;
}

void fill_rect(RgbImage& image, PixelBounds b, std::array<std::uint8_t, 3> colour,
               std::span<const PixelBounds> protected_list) {
    if (b.empty()) return;
    const auto guard = protected_within(protected_list, b);
    for (std::uint32_t y = b.y0; y < b.y1; ++y) {
        std::uint8_t* px = image.at(b.x0, y);
        for (std::uint32_t x = b.x0; x < b.x1; ++x, px += 3) {
            if (!guard.empty() && is_protected_pixel(guard, x, y)) continue;
            px[0] = colour[0];
            px[1] = colour[1];
            px[2] = colour[2];
        }
    }
}

void paste_patch(RgbImage& image, PixelBounds b, const RgbImage& patch,
                 std::span<const PixelBounds> protected_list) {
    if (b.empty()) return;
    const auto guard = protected_within(protected_list, b);
    for (std::uint32_t y = b.y0; y < b.y1; ++y) {
        const std::uint32_t py = y - b.y0;
        std::uint8_t* px = image.at(b.x0, y);
        for (std::uint32_t x = b.x0; x < b.x1; ++x, px += 3) {
            if (!guard.empty() && is_protected_pixel(guard, x, y)) continue;
            const std::uint32_t pxl = x - b.x0;
            if (pxl < patch.width && py < patch.height) {
                std::memcpy(px, patch.at(pxl, py), 3);
            } else {
                px[0] = px[1] = px[2] = 0;
            }
        }
    }
}

RgbImage blur_patch(const RgbImage& source, PixelBounds b) {
    if (b.empty()) return {};
    const std::uint32_t cx0 = b.x0 > kBlurMargin ? b.x0 - kBlurMargin : 0;
    const std::uint32_t cy0 = b.y0 > kBlurMargin ? b.y0 - kBlurMargin : 0;
    const std::uint32_t cx1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{b.x1} + kBlurMargin, source.width));
    const std::uint32_t cy1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{b.y1} + kBlurMargin, source.height));
    const std::int64_t cw = cx1 - cx0;
    const std::int64_t ch = cy1 - cy0;
    const std::uint32_t bw = b.x1 - b.x0;
    const std::uint32_t bh = b.y1 - b.y0;
    const float* w = blur_kernel().w.data();

    // The bounds are cut into column tiles, each blurred on its own: the rows pass covers every
    // crop row but only the tile's columns, and the columns pass then reads a buffer small
    // enough to stay in cache. Tiling changes no sum: each output still adds its 131 taps in
    // order. Tiles also bound the memory of a blur over a very large region.
    const std::int64_t off_x = b.x0 - cx0;
    const std::int64_t off_y = b.y0 - cy0;
    // A few tiles per worker, so that workers that get more CPU time take more of them.
    const std::size_t tile_px = std::clamp<std::size_t>(bw / (worker_count() * 4), 32, 256);
    const std::size_t tiles = (bw + tile_px - 1) / tile_px;
    RgbImage patch(bw, bh);
    parallel_chunks(tiles, 1, [&](std::size_t first, std::size_t last) {
        const std::size_t padded_px = tile_px + 2 * kBlurRadius;
        const auto padded = std::make_unique_for_overwrite<float[]>(padded_px * 3);
        const auto rows_pass =
            std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(ch) * tile_px * 3);
        const auto acc = std::make_unique_for_overwrite<float[]>(tile_px * 3);
        std::array<const float*, kBlurTaps> taps{};
        for (std::size_t tile = first; tile < last; ++tile) {
            const std::size_t tx0 = tile * tile_px;
            const std::size_t tw = std::min<std::size_t>(tile_px, bw - tx0);
            const std::size_t tn = tw * 3;
            const std::int64_t left = off_x + static_cast<std::int64_t>(tx0) - kBlurRadius;
            for (int t = 0; t < kBlurTaps; ++t) taps[t] = padded.get() + std::size_t(t) * 3;
            // Padded input columns [left, left + span): the part inside the crop is converted in
            // one run, the rest replicates the crop's edge columns.
            const std::int64_t span = static_cast<std::int64_t>(tw) + 2 * kBlurRadius;
            const std::int64_t in0 = std::clamp<std::int64_t>(-left, 0, span);
            const std::int64_t in1 = std::clamp<std::int64_t>(cw - left, in0, span);
            for (std::int64_t r = 0; r < ch; ++r) {
                const std::uint8_t* src = source.at(cx0, cy0 + static_cast<std::uint32_t>(r));
                const std::uint8_t* inside = src + (left + in0) * 3;
                float* dst = padded.get() + in0 * 3;
                for (std::int64_t k = 0; k < (in1 - in0) * 3; ++k) dst[k] = inside[k];
                for (std::int64_t i = 0; i < in0; ++i)
                    for (int ch3 = 0; ch3 < 3; ++ch3) padded[i * 3 + ch3] = src[ch3];
                const std::uint8_t* last_px = src + (cw - 1) * 3;
                for (std::int64_t i = in1; i < span; ++i)
                    for (int ch3 = 0; ch3 < 3; ++ch3) padded[i * 3 + ch3] = last_px[ch3];
                convolve_taps(rows_pass.get() + static_cast<std::size_t>(r) * tn, taps.data(), w,
                              tn);
            }
            for (std::uint32_t j = 0; j < bh; ++j) {
                for (int t = 0; t < kBlurTaps; ++t) {
                    const std::int64_t r =
                        std::clamp<std::int64_t>(off_y + j + t - kBlurRadius, 0, ch - 1);
                    taps[t] = rows_pass.get() + static_cast<std::size_t>(r) * tn;
                }
                convolve_taps(acc.get(), taps.data(), w, tn);
                std::uint8_t* out = patch.row(j) + tx0 * 3;
                for (std::size_t k = 0; k < tn; ++k) out[k] = round_to<std::uint8_t>(acc[k]);
            }
        }
    });
    return patch;
}

RgbImage pixelate_patch(const RgbImage& source, PixelBounds b) {
    if (b.empty()) return {};
    const std::uint32_t bw = b.x1 - b.x0;
    const std::uint32_t bh = b.y1 - b.y0;
    RgbImage patch(bw, bh);
    const std::size_t block_rows = (bh + kPixelateBlock - 1) / kPixelateBlock;
    // Small regions stay on the calling thread: starting workers would cost more than the sums.
    const std::size_t rows_per_chunk =
        std::uint64_t{bw} * bh < (std::uint64_t{1} << 18) ? block_rows : 4;
    parallel_chunks(block_rows, rows_per_chunk, [&](std::size_t br0, std::size_t br1) {
        for (std::size_t br = br0; br < br1; ++br) {
            const std::uint32_t by = static_cast<std::uint32_t>(br) * kPixelateBlock;
            const std::uint32_t by1 = std::min(by + kPixelateBlock, bh);
            for (std::uint32_t bx = 0; bx < bw; bx += kPixelateBlock) {
                const std::uint32_t bx1 = std::min(bx + kPixelateBlock, bw);
                std::uint64_t sum[3] = {0, 0, 0};
                for (std::uint32_t y = by; y < by1; ++y) {
                    const std::uint8_t* s = source.at(b.x0 + bx, b.y0 + y);
                    for (std::uint32_t x = bx; x < bx1; ++x, s += 3) {
                        sum[0] += s[0];
                        sum[1] += s[1];
                        sum[2] += s[2];
                    }
                }
                const std::uint64_t count = std::uint64_t{bx1 - bx} * (by1 - by);
                const std::uint8_t mean[3] = {static_cast<std::uint8_t>(sum[0] / count),
                                              static_cast<std::uint8_t>(sum[1] / count),
                                              static_cast<std::uint8_t>(sum[2] / count)};
                for (std::uint32_t y = by; y < by1; ++y) {
                    std::uint8_t* d = patch.at(bx, y);
                    for (std::uint32_t x = bx; x < bx1; ++x, d += 3) std::memcpy(d, mean, 3);
                }
            }
        }
    });
    return patch;
}

RgbImage burn_regions(const LabelFont* font, const RgbImage& source,
                      std::span<const RedactionRegion> regions) {
    RgbImage result = source;
    const std::uint32_t W = source.width;
    const std::uint32_t H = source.height;
    const auto protected_list = protected_bounds(regions, W, H);

    // Patch styles first, each from the untouched source, so solid and labeled regions always
    // end up on top and blurs never compound.
    for (const auto& r : regions) {
        if (r.is_protected) continue;
        if (r.style != StyleKind::Blur && r.style != StyleKind::Pixelate) continue;
        const PixelBounds b = pixel_bounds(r, W, H);
        if (b.empty()) continue;
        const RgbImage patch =
            r.style == StyleKind::Blur ? blur_patch(source, b) : pixelate_patch(source, b);
        paste_patch(result, b, patch, protected_list);
    }
    for (const auto& r : regions) {
        if (r.is_protected) continue;
        if (r.style != StyleKind::Solid && r.style != StyleKind::Labeled) continue;
        const PixelBounds b = pixel_bounds(r, W, H);
        if (b.empty()) continue;
        const std::uint8_t v = fill_value(r.fill);
        fill_rect(result, b, {v, v, v}, protected_list);
        if (r.style == StyleKind::Labeled && font != nullptr && r.label && !r.label->empty()) {
            draw_label(result, *font, *r.label, b, r.fill, protected_list);
        }
    }
    return result;
}

}  // namespace veilmark

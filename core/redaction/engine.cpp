#include "core/redaction/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/numeric.h"
#include "core/redaction/label_drawing.h"
#include "core/redaction/label_font.h"
#include "core/redaction/parallel_rows.h"
#include "core/redaction/protection_mask.h"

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

void fill_masked(RgbImage& image, PixelBounds b, std::array<std::uint8_t, 3> colour,
                 const ProtectionMask& mask) {
    for (std::uint32_t y = b.y0; y < b.y1; ++y) {
        const ProtectionMask::Row guard = mask.row(y);
        std::uint8_t* px = image.at(b.x0, y);
        for (std::uint32_t x = b.x0; x < b.x1; ++x, px += 3) {
            if (guard.contains(x)) continue;
            px[0] = colour[0];
            px[1] = colour[1];
            px[2] = colour[2];
        }
    }
}

void paste_masked(RgbImage& image, PixelBounds b, const RgbImage& patch,
                  const ProtectionMask& mask) {
    for (std::uint32_t y = b.y0; y < b.y1; ++y) {
        const ProtectionMask::Row guard = mask.row(y);
        const std::uint32_t py = y - b.y0;
        std::uint8_t* px = image.at(b.x0, y);
        for (std::uint32_t x = b.x0; x < b.x1; ++x, px += 3) {
            if (guard.contains(x)) continue;
            const std::uint32_t pxl = x - b.x0;
            if (pxl < patch.width && py < patch.height) {
                std::memcpy(px, patch.at(pxl, py), 3);
            } else {
                px[0] = px[1] = px[2] = 0;
            }
        }
    }
}

bool is_patch_style(StyleKind style) {
    return style == StyleKind::Blur || style == StyleKind::Pixelate;
}

// Columns of one band of rows not yet written by a region of higher rank; each column is taken
// once, so a band costs its width plus the regions that cross it.
class FreeColumns {
  public:
    explicit FreeColumns(std::uint32_t width) : next_(std::size_t{width} + 1), width_(width) {}

    void reset() {
        for (std::uint32_t x = 0; x <= width_; ++x) next_[x] = x;
        taken_ = 0;
    }
    bool all_taken() const { return taken_ == width_; }

    // Takes the free columns of [x0, x1); answers the first and last one taken, if any.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> take(std::uint32_t x0,
                                                                std::uint32_t x1) {
        std::optional<std::pair<std::uint32_t, std::uint32_t>> span;
        for (std::uint32_t x = find(x0); x < x1; x = find(x + 1)) {
            if (!span) span.emplace(x, x);
            span->second = x;
            next_[x] = x + 1;
            ++taken_;
        }
        return span;
    }

  private:
    std::uint32_t find(std::uint32_t x) {
        while (next_[x] != x) {
            next_[x] = next_[next_[x]];
            x = next_[x];
        }
        return x;
    }

    std::vector<std::uint32_t> next_;  // next_[x] leads to the first free column at or after x
    std::uint32_t width_;
    std::uint32_t taken_ = 0;
};

// For each region of the list, the box around its pixels that still show in the burned image:
// a blur or pixelate region is written over wherever a later one of those styles or any solid
// or labeled region covers it, so only its showing part needs a patch. Empty for regions that
// do not show at all and for regions of other styles. Ranked from the top: solid and labeled
// regions, then blur and pixelate regions from the last in the list to the first. Rows between
// two region edges are alike, so the ranking runs once per such band.
std::vector<PixelBounds> showing_parts(std::span<const RedactionRegion> regions,
                                       std::uint32_t width, std::uint32_t height) {
    std::vector<PixelBounds> bounds(regions.size());
    std::vector<PixelBounds> showing(regions.size());
    struct Edge {
        std::uint32_t y;
        std::uint32_t index;
        bool starts;
    };
    std::vector<Edge> edges;
    std::size_t patches = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RedactionRegion& r = regions[i];
        if (r.is_protected) continue;
        bounds[i] = pixel_bounds(r, width, height);
        if (bounds[i].empty()) continue;
        if (is_patch_style(r.style)) {
            showing[i] = bounds[i];
            ++patches;
        }
        edges.push_back({bounds[i].y0, static_cast<std::uint32_t>(i), true});
        edges.push_back({bounds[i].y1, static_cast<std::uint32_t>(i), false});
    }
    // A single patch region gets its whole bounds: its covered part is written over later.
    if (patches < 2) return showing;
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y < b.y; });
    std::fill(showing.begin(), showing.end(), PixelBounds{});

    std::set<std::uint32_t> covers;
    std::set<std::uint32_t, std::greater<>> patches_from_last;
    FreeColumns free(width);
    std::size_t e = 0;
    while (e < edges.size()) {
        const std::uint32_t y = edges[e].y;
        for (; e < edges.size() && edges[e].y == y; ++e) {
            const std::uint32_t i = edges[e].index;
            const bool patch = is_patch_style(regions[i].style);
            if (edges[e].starts) {
                patch ? patches_from_last.insert(i) : covers.insert(i);
            } else {
                patch ? patches_from_last.erase(i) : covers.erase(i);
            }
        }
        if (e == edges.size() || patches_from_last.empty()) continue;
        const std::uint32_t band_end = edges[e].y;
        free.reset();
        for (const std::uint32_t i : covers) {
            if (free.all_taken()) break;
            free.take(bounds[i].x0, bounds[i].x1);
        }
        for (const std::uint32_t i : patches_from_last) {
            if (free.all_taken()) break;
            const auto span = free.take(bounds[i].x0, bounds[i].x1);
            if (!span) continue;
            PixelBounds& s = showing[i];
            const PixelBounds band{span->first, y, span->second + 1, band_end};
            s = s.empty() ? band
                          : PixelBounds{std::min(s.x0, band.x0), std::min(s.y0, band.y0),
                                        std::max(s.x1, band.x1), std::max(s.y1, band.y1)};
        }
    }
    return showing;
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

// The mask covers only the bounds, so a call costs the bounds' area plus the protected list,
// never their product.
void fill_rect(RgbImage& image, PixelBounds b, std::array<std::uint8_t, 3> colour,
               std::span<const PixelBounds> protected_list) {
    if (b.empty()) return;
    fill_masked(image, b, colour, ProtectionMask(protected_list, b));
}

void paste_patch(RgbImage& image, PixelBounds b, const RgbImage& patch,
                 std::span<const PixelBounds> protected_list) {
    if (b.empty()) return;
    paste_masked(image, b, patch, ProtectionMask(protected_list, b));
}

RgbImage blur_patch(const RgbImage& source, PixelBounds b) {
    return blur_part(source, b, b);
}

RgbImage pixelate_patch(const RgbImage& source, PixelBounds b) {
    return pixelate_part(source, b, b);
}

RgbImage blur_part(const RgbImage& source, PixelBounds b, PixelBounds part) {
    if (part.empty()) return {};
    const std::uint32_t cx0 = b.x0 > kBlurMargin ? b.x0 - kBlurMargin : 0;
    const std::uint32_t cy0 = b.y0 > kBlurMargin ? b.y0 - kBlurMargin : 0;
    const std::uint32_t cx1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{b.x1} + kBlurMargin, source.width));
    const std::uint32_t cy1 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{b.y1} + kBlurMargin, source.height));
    const std::int64_t cw = cx1 - cx0;
    const std::int64_t ch = cy1 - cy0;
    const std::uint32_t pw = part.x1 - part.x0;
    const std::uint32_t ph = part.y1 - part.y0;
    const float* w = blur_kernel().w.data();

    // The part is cut into column tiles, each blurred on its own: the rows pass covers the crop
    // rows the part's outputs reach but only the tile's columns, and the columns pass then reads
    // a buffer small enough to stay in cache. Neither the tiling nor the part changes a sum: each
    // output still adds its 131 taps in order over the crop of the whole bounds. Tiles also
    // bound the memory of a blur over a very large region.
    const std::int64_t off_x = part.x0 - cx0;
    const std::int64_t off_y = part.y0 - cy0;
    // The crop rows that the columns pass reads for the part's rows.
    const std::int64_t r0 = std::max<std::int64_t>(0, off_y - kBlurRadius);
    const std::int64_t r1 = std::min<std::int64_t>(ch, off_y + ph + kBlurRadius);
    // A few tiles per worker, so that workers that get more CPU time take more of them.
    const std::size_t tile_px = std::clamp<std::size_t>(pw / (worker_count() * 4), 32, 256);
    const std::size_t tiles = (pw + tile_px - 1) / tile_px;
    RgbImage patch(pw, ph);
    parallel_chunks(tiles, 1, [&](std::size_t first, std::size_t last) {
        const std::size_t padded_px = tile_px + 2 * kBlurRadius;
        const auto padded = std::make_unique_for_overwrite<float[]>(padded_px * 3);
        const auto rows_pass = std::make_unique_for_overwrite<float[]>(
            static_cast<std::size_t>(r1 - r0) * tile_px * 3);
        const auto acc = std::make_unique_for_overwrite<float[]>(tile_px * 3);
        std::array<const float*, kBlurTaps> taps{};
        for (std::size_t tile = first; tile < last; ++tile) {
            const std::size_t tx0 = tile * tile_px;
            const std::size_t tw = std::min<std::size_t>(tile_px, pw - tx0);
            const std::size_t tn = tw * 3;
            const std::int64_t left = off_x + static_cast<std::int64_t>(tx0) - kBlurRadius;
            for (int t = 0; t < kBlurTaps; ++t) taps[t] = padded.get() + std::size_t(t) * 3;
            // Padded input columns [left, left + span): the part inside the crop is converted in
            // one run, the rest replicates the crop's edge columns.
            const std::int64_t span = static_cast<std::int64_t>(tw) + 2 * kBlurRadius;
            const std::int64_t in0 = std::clamp<std::int64_t>(-left, 0, span);
            const std::int64_t in1 = std::clamp<std::int64_t>(cw - left, in0, span);
            for (std::int64_t r = r0; r < r1; ++r) {
                const std::uint8_t* src = source.at(cx0, cy0 + static_cast<std::uint32_t>(r));
                const std::uint8_t* inside = src + (left + in0) * 3;
                float* dst = padded.get() + in0 * 3;
                for (std::int64_t k = 0; k < (in1 - in0) * 3; ++k) dst[k] = inside[k];
                for (std::int64_t i = 0; i < in0; ++i)
                    for (int ch3 = 0; ch3 < 3; ++ch3) padded[i * 3 + ch3] = src[ch3];
                const std::uint8_t* last_px = src + (cw - 1) * 3;
                for (std::int64_t i = in1; i < span; ++i)
                    for (int ch3 = 0; ch3 < 3; ++ch3) padded[i * 3 + ch3] = last_px[ch3];
                convolve_taps(rows_pass.get() + static_cast<std::size_t>(r - r0) * tn, taps.data(),
                              w, tn);
            }
            for (std::uint32_t j = 0; j < ph; ++j) {
                for (int t = 0; t < kBlurTaps; ++t) {
                    const std::int64_t r =
                        std::clamp<std::int64_t>(off_y + j + t - kBlurRadius, 0, ch - 1);
                    taps[t] = rows_pass.get() + static_cast<std::size_t>(r - r0) * tn;
                }
                convolve_taps(acc.get(), taps.data(), w, tn);
                std::uint8_t* out = patch.row(j) + tx0 * 3;
                for (std::size_t k = 0; k < tn; ++k) out[k] = round_to<std::uint8_t>(acc[k]);
            }
        }
    });
    return patch;
}

RgbImage pixelate_part(const RgbImage& source, PixelBounds b, PixelBounds part) {
    if (part.empty()) return {};
    const std::uint32_t bw = b.x1 - b.x0;
    const std::uint32_t bh = b.y1 - b.y0;
    const std::uint32_t pw = part.x1 - part.x0;
    const std::uint32_t ph = part.y1 - part.y0;
    RgbImage patch(pw, ph);
    // Blocks start at the bounds' corner; only those that meet the part are averaged.
    const std::uint32_t px0 = part.x0 - b.x0;
    const std::uint32_t py0 = part.y0 - b.y0;
    const std::size_t first_row = py0 / kPixelateBlock;
    const std::size_t block_rows = (py0 + ph + kPixelateBlock - 1) / kPixelateBlock - first_row;
    const std::uint32_t first_col = px0 / kPixelateBlock * kPixelateBlock;
    // Small regions stay on the calling thread: starting workers would cost more than the sums.
    const std::size_t rows_per_chunk =
        std::uint64_t{pw} * ph < (std::uint64_t{1} << 18) ? block_rows : 4;
    parallel_chunks(block_rows, rows_per_chunk, [&](std::size_t br0, std::size_t br1) {
        for (std::size_t br = first_row + br0; br < first_row + br1; ++br) {
            const std::uint32_t by = static_cast<std::uint32_t>(br) * kPixelateBlock;
            const std::uint32_t by1 = std::min(by + kPixelateBlock, bh);
            for (std::uint32_t bx = first_col; bx < px0 + pw; bx += kPixelateBlock) {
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
                const std::uint32_t y0 = std::max(by, py0), y1 = std::min(by1, py0 + ph);
                const std::uint32_t x0 = std::max(bx, px0), x1 = std::min(bx1, px0 + pw);
                for (std::uint32_t y = y0; y < y1; ++y) {
                    std::uint8_t* d = patch.at(x0 - px0, y - py0);
                    for (std::uint32_t x = x0; x < x1; ++x, d += 3) std::memcpy(d, mean, 3);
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
    const ProtectionMask mask(protected_list, PixelBounds{0, 0, W, H});
    const auto showing = showing_parts(regions, W, H);

    // Patch styles first, each from the untouched source, so solid and labeled regions always
    // end up on top and blurs never compound. A region's hidden pixels would be written over
    // later anyway, so only its showing part is made and pasted.
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RedactionRegion& r = regions[i];
        if (r.is_protected || !is_patch_style(r.style)) continue;
        const PixelBounds b = pixel_bounds(r, W, H);
        const PixelBounds part = showing[i];
        if (b.empty() || part.empty()) continue;
        const RgbImage patch = r.style == StyleKind::Blur ? blur_part(source, b, part)
                                                          : pixelate_part(source, b, part);
        paste_masked(result, part, patch, mask);
    }
    for (const auto& r : regions) {
        if (r.is_protected) continue;
        if (r.style != StyleKind::Solid && r.style != StyleKind::Labeled) continue;
        const PixelBounds b = pixel_bounds(r, W, H);
        if (b.empty()) continue;
        const std::uint8_t v = fill_value(r.fill);
        fill_masked(result, b, {v, v, v}, mask);
        if (r.style == StyleKind::Labeled && font != nullptr && r.label && !r.label->empty()) {
            draw_label(result, *font, *r.label, b, r.fill, mask);
        }
    }
    return result;
}

}  // namespace veilmark

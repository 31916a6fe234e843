/*
 * Computes 2-D convolution, convolution followed by max pooling, and transposed convolution over
 * float images stored plane by plane. conv2d and conv2d_max_pool try the depthwise, Winograd and
 * direct methods in that order and otherwise unfold the image into a matrix and multiply it by the
 * weights. Weights are packed before the tasks start and are only read by them, while each task
 * writes its own part of the output. Scratch buffers are thread-local and only grow, so they hold
 * old values that must be overwritten before use. With a null pool the same tasks run in a plain
 * loop.
 */
#include "runtime/ops/conv.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/ops/conv_direct.h"
#include "runtime/ops/conv_winograd.h"
#include "runtime/ops/gemm.h"
#include "runtime/ops/pool.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {

// Evaluates the definition directly, one complete sum per output pixel, with no packing, scratch
// memory or threads. The weights are laid out as output channel, input channel within the group,
// kernel row, kernel column.
void conv2d_reference(const float* x, const float* w, const float* bias, float* y,
                      const Conv2dParams& p, const Activation& act) {
    // Both channel counts must be multiples of groups. With 8 inputs, 12 outputs and 4 groups, icg
    // is 2 and ocg is 3, so output channel 7 belongs to group 2 and reads input channels 4 and 5.
    const std::size_t icg = p.in_c / p.groups, ocg = p.out_c / p.groups;
    for (std::size_t n = 0; n < p.batch; ++n)
        for (std::size_t oc = 0; oc < p.out_c; ++oc) {
            const std::size_t g = oc / ocg;
            for (std::size_t oy = 0; oy < p.out_h; ++oy)
                for (std::size_t ox = 0; ox < p.out_w; ++ox) {
                    float s = bias ? bias[oc] : 0.0f;
                    for (std::size_t ic = 0; ic < icg; ++ic)
                        for (std::size_t ky = 0; ky < p.k_h; ++ky) {
                            // Signed arithmetic, because padding puts positions before the image:
                            // with pad 1 the first window starts at row -1, which an unsigned
                            // index would wrap to a huge value. Padding counts as zeros, so such
                            // positions are skipped. Bottom and right padding need no parameter,
                            // as they follow from out_h and out_w.
                            const std::ptrdiff_t iy =
                                static_cast<std::ptrdiff_t>(oy * p.stride_h + ky * p.dil_h) -
                                static_cast<std::ptrdiff_t>(p.pad_top);
                            if (iy < 0 || iy >= static_cast<std::ptrdiff_t>(p.in_h)) continue;
                            for (std::size_t kx = 0; kx < p.k_w; ++kx) {
                                const std::ptrdiff_t ix =
                                    static_cast<std::ptrdiff_t>(ox * p.stride_w + kx * p.dil_w) -
                                    static_cast<std::ptrdiff_t>(p.pad_left);
                                if (ix < 0 || ix >= static_cast<std::ptrdiff_t>(p.in_w)) continue;
                                s += x[((n * p.in_c + g * icg + ic) * p.in_h +
                                        static_cast<std::size_t>(iy)) *
                                           p.in_w +
                                       static_cast<std::size_t>(ix)] *
                                     w[((oc * icg + ic) * p.k_h + ky) * p.k_w + kx];
                            }
                        }
                    // The activation is not linear, so it has to wait for the complete sum, bias
                    // included.
                    y[((n * p.out_c + oc) * p.out_h + oy) * p.out_w + ox] = activate(s, act);
                }
        }
}

namespace {

// `len` values of one unfolded row from column `c` on, into that row's stretch of the panels
// (NR wide, `to_panel` apart): read from src with step `step`, or zeros when src is null.
// Whole panel rows, the common case, are fixed-size copies.
template <std::size_t NR>
inline void put_run(float* row, std::size_t to_panel, std::size_t c, std::size_t len,
                    const float* src, std::size_t step) {
    if (len == 0) return;
    // Only the first piece can start inside a panel. With NR 16, c 20 and len 30, it starts at
    // column 4 of panel 1 and writes 12 values, then 16 into panel 2 and 2 into panel 3.
    std::size_t j = c % NR;
    float* panel = row + c / NR * to_panel;
    while (len > 0) {
        const std::size_t n = std::min(len, NR - j);
        float* d = panel + j;
        if (!src) {
            if (n == NR)
                std::memset(d, 0, NR * sizeof(float));
            else
                std::fill_n(d, n, 0.0f);
        } else if (step == 1) {
            if (n == NR)
                std::memcpy(d, src, NR * sizeof(float));
            else
                std::copy_n(src, n, d);
            src += n;
        } else {
            // With a stride the source values are not adjacent, so they are gathered one by one.
            for (std::size_t i = 0; i < n; ++i) d[i] = src[i * step];
            src += n * step;
        }
        len -= n;
        j = 0;
        panel += to_panel;
    }
}

// Output pixels in the order they become columns of an unfolded tile: `count` pixels from
// (oy, ox) on, along each row up to column hi, then on the next row from column lo.
struct PixelWalk {
    // From (2, 5) with count 10, lo 0 and hi 8, the walk takes columns 5 to 7 of row 2, then
    // columns 0 to 6 of row 3. While pixels remain, ox must be below hi and lo below hi, or a run
    // would be empty or wrap around.
    std::size_t oy = 0, ox = 0, count = 0, lo = 0, hi = 0;
};

// The columns of the unfolded image of one group for the pixels of `walk`: row (ic, ky, kx),
// column = output pixel, zero where the window leaves the image. Written straight into the
// micro-kernel's panels: the unfolded tile is never copied a second time.
template <std::size_t NR>
inline void im2col_panels_of(const float* x, const Conv2dParams& p, std::size_t icg,
                             const PixelWalk& walk, const RhsPanels& L, float* dst) {
    const std::size_t cols = walk.count;
    // Counts up in the order in which one output channel's weights are stored, so that row r of
    // the unfolded matrix meets weight r in the product.
    std::size_t row = 0;
    for (std::size_t ic = 0; ic < icg; ++ic) {
        // x already points at the group's first channel, so ic counts within the group.
        const float* plane = x + ic * p.in_h * p.in_w;
        for (std::size_t ky = 0; ky < p.k_h; ++ky)
            for (std::size_t kx = 0; kx < p.k_w; ++kx, ++row) {
                float* out = dst + L.row_offset(row);
                const std::size_t to_panel = L.panel_step(row);
                // Output columns whose input column lies inside the image: [ox_lo, ox_hi).
                const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(kx * p.dil_w) -
                                            static_cast<std::ptrdiff_t>(p.pad_left);
                // Output column ox reads input column ox * sw + base, so both bounds are divisions
                // rounded up. With pad_left 1, kx 0, stride 2 and in_w 5, base is -1, lo is 1 and
                // hi is 3: columns 1 and 2 read inputs 1 and 3, while column 0 would read -1 and
                // column 3 would read 5.
                const std::ptrdiff_t sw = static_cast<std::ptrdiff_t>(p.stride_w);
                const std::ptrdiff_t lo = base >= 0 ? 0 : (-base + sw - 1) / sw;
                const std::ptrdiff_t hi =
                    static_cast<std::ptrdiff_t>(p.in_w) > base
                        ? (static_cast<std::ptrdiff_t>(p.in_w) - base + sw - 1) / sw
                        : 0;
                // Wide padding can push the first valid column beyond the output, so it is capped
                // at out_w.
                const std::size_t ox_lo =
                    std::min<std::size_t>(static_cast<std::size_t>(lo), p.out_w);
                // Kept at or above ox_lo, so a kernel column that never meets the image gives an
                // empty range instead of a reversed one.
                const std::size_t ox_hi = std::max(
                    ox_lo, std::min<std::size_t>(
                               static_cast<std::size_t>(std::max<std::ptrdiff_t>(hi, 0)), p.out_w));
                std::size_t oy = walk.oy, ox = walk.ox;
                for (std::size_t c = 0; c < cols;) {
                    // A run stays within one output row, so a single input row serves all of it.
                    const std::size_t run = std::min(cols - c, walk.hi - ox), end = ox + run;
                    const std::ptrdiff_t iy =
                        static_cast<std::ptrdiff_t>(oy * p.stride_h + ky * p.dil_h) -
                        static_cast<std::ptrdiff_t>(p.pad_top);
                    // The whole window row lies in the padding. The zeros must still be written,
                    // since the buffer may hold an earlier tile.
                    if (iy < 0 || iy >= static_cast<std::ptrdiff_t>(p.in_h)) {
                        put_run<NR>(out, to_panel, c, run, nullptr, 0);
                    } else {
                        const float* src = plane + static_cast<std::size_t>(iy) * p.in_w;
                        // Cuts the valid range down to this run. It then splits into zeros before
                        // a, image values from a to b, and zeros from b to the end, each of which
                        // may be empty.
                        const std::size_t a = std::clamp(ox_lo, ox, end),
                                          b = std::clamp(ox_hi, a, end);
                        put_run<NR>(out, to_panel, c, a - ox, nullptr, 0);
                        // The source address is formed only when there is a value to read; for an
                        // empty range it could point outside the image.
                        if (b > a)
                            put_run<NR>(out, to_panel, c + (a - ox), b - a,
                                        src + static_cast<std::ptrdiff_t>(a) * sw + base,
                                        p.stride_w);
                        put_run<NR>(out, to_panel, c + (b - ox), end - b, nullptr, 0);
                    }
                    c += run;
                    ox = walk.lo;
                    ++oy;
                }
                // Clears the unused columns of the last panel up to n_pad, which would otherwise
                // keep values from an earlier use of the buffer.
                put_run<NR>(out, to_panel, cols, L.n_pad - cols, nullptr, 0);
            }
    }
}

// The panel widths the micro-kernels use, each with its own fixed-size copies.
void im2col_panels(const float* x, const Conv2dParams& p, std::size_t icg, const PixelWalk& walk,
                   const RhsPanels& L, float* dst) {
    // The template width has to equal the panel width of the layout. Any nr other than 32 is
    // written as 16.
    if (L.nr == 32)
        im2col_panels_of<32>(x, p, icg, walk, L, dst);
    else
        im2col_panels_of<16>(x, p, icg, walk, L, dst);
}

// Each output channel reads a single input channel, so a plane is filtered directly without
// unfolding. One task handles one output plane of one image.
void depthwise(const float* x, const float* w, const float* bias, float* y, const Conv2dParams& p,
               const Activation& act, ThreadPool* pool) {
    // Number of output channels made from each input channel; out_c must be a multiple of in_c.
    const std::size_t mult = p.out_c / p.in_c;
    auto plane = [&](std::size_t idx) {
        // With 4 input and 8 output channels, mult is 2, so idx 13 means image 1, output channel
        // 5, input channel 2.
        const std::size_t n = idx / p.out_c, oc = idx % p.out_c, ic = oc / mult;
        const float* src = x + (n * p.in_c + ic) * p.in_h * p.in_w;
        const float* k = w + oc * p.k_h * p.k_w;
        float* dst = y + idx * p.out_h * p.out_w;
        const float b = bias ? bias[oc] : 0.0f;
        for (std::size_t oy = 0; oy < p.out_h; ++oy) {
            float* row = dst + oy * p.out_w;
            // The row starts at the bias and gathers the kernel's contributions in place, so it
            // must be set before the first addition.
            std::fill_n(row, p.out_w, b);
            for (std::size_t ky = 0; ky < p.k_h; ++ky) {
                const std::ptrdiff_t iy =
                    static_cast<std::ptrdiff_t>(oy * p.stride_h + ky * p.dil_h) -
                    static_cast<std::ptrdiff_t>(p.pad_top);
                if (iy < 0 || iy >= static_cast<std::ptrdiff_t>(p.in_h)) continue;
                const float* srow = src + static_cast<std::size_t>(iy) * p.in_w;
                for (std::size_t kx = 0; kx < p.k_w; ++kx) {
                    // One weight is applied to the whole output row before the next is taken,
                    // which keeps the inner loop running along consecutive output values.
                    const float kv = k[ky * p.k_w + kx];
                    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(kx * p.dil_w) -
                                                static_cast<std::ptrdiff_t>(p.pad_left);
                    for (std::size_t ox = 0; ox < p.out_w; ++ox) {
                        const std::ptrdiff_t ix =
                            static_cast<std::ptrdiff_t>(ox * p.stride_w) + base;
                        if (ix >= 0 && ix < static_cast<std::ptrdiff_t>(p.in_w))
                            row[ox] += kv * srow[ix];
                    }
                }
            }
            // Runs once all kernel rows have been added. The bias argument is zero because the row
            // already started from it.
            activate_span(row, p.out_w, 0.0f, act);
        }
    };
    if (pool)
        pool->parallel_for(p.batch * p.out_c, plane);
    else
        for (std::size_t i = 0; i < p.batch * p.out_c; ++i) plane(i);
}

// Hard limits of the method: ungrouped 3x3 kernels with stride and dilation 1. Whether it pays off
// is a separate question, left to winograd_suits.
bool winograd_fits(const Conv2dParams& p) {
    return p.groups == 1 && p.k_h == 3 && p.k_w == 3 && p.stride_h == 1 && p.stride_w == 1 &&
           p.dil_h == 1 && p.dil_w == 1;
}

// An explicit request is still refused when the shape does not fit, and the caller goes on to the
// direct or the unfolding method. Best asks winograd_suits instead.
bool uses_winograd(const Conv2dParams& p, ConvMethod method) {
    if (method == ConvMethod::Winograd) return winograd_fits(p);
    return method == ConvMethod::Best && winograd_suits(p);
}

// Grouped convolutions are never taken here, even when Direct is requested. For a method other
// than Direct or Unfold, direct_conv_suits decides, which includes a Winograd request that was
// refused.
bool uses_direct(const Conv2dParams& p, ConvMethod method) {
    if (p.groups != 1 || method == ConvMethod::Unfold) return false;
    return method == ConvMethod::Direct || direct_conv_suits(p);
}

// Output pixels per unfolded tile: the tile stays in cache while the product reads it.
std::size_t unfold_tile(std::size_t kdim) {
    // Aims at 2^17 floats per tile. With 64 channels and a 3x3 kernel, kdim is 576 and 131072 /
    // 576 gives 227, rounded down to 224 pixels. Each result is a multiple of 32, so a full tile
    // fills whole panels of either width, 16 or 32. The inner max keeps a zero kdim from dividing
    // by zero.
    return std::clamp<std::size_t>(
        (std::size_t{1} << 17) / std::max<std::size_t>(kdim, 1) / 32 * 32, 64, 2048);
}

// The rows (or columns) [lo, hi) of a plane of `limit` that the windows of pooled rows
// [a0, a1) cover inside it, for windows of k every s after `pad` of padding.
std::pair<std::size_t, std::size_t> pooled_span(std::size_t a0, std::size_t a1, std::size_t s,
                                                std::size_t pad, std::size_t k, std::size_t limit) {
    // The range must not be empty, since a1 - 1 is used. For pooled rows 2 and 3 with stride 2,
    // pad 1, k 3 and limit 7, lo is 3 and hi is 8, cut to 7, giving [3, 7). Clamping hi from l
    // upwards yields an empty span when the windows lie wholly in the padding.
    const auto lim = static_cast<std::ptrdiff_t>(limit);
    const std::ptrdiff_t lo =
        static_cast<std::ptrdiff_t>(a0 * s) - static_cast<std::ptrdiff_t>(pad);
    const std::ptrdiff_t hi =
        static_cast<std::ptrdiff_t>((a1 - 1) * s + k) - static_cast<std::ptrdiff_t>(pad);
    const std::ptrdiff_t l = std::clamp<std::ptrdiff_t>(lo, 0, lim);
    return {static_cast<std::size_t>(l),
            static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(hi, l, lim))};
}

// Runs `rect_of_image(n, rect)` over the output of every image in groups of `group` rows, with
// ranges of groups spread over the pool; a range may cross from one image into the next. A
// task takes enough groups (`work_per_group` multiply-adds each) to outweigh handing it out.
template <class RectFn>
void over_row_groups(const Conv2dParams& p, std::size_t group, std::size_t work_per_group, float* y,
                     ThreadPool* pool, RectFn rect_of_image) {
    const std::size_t out_plane = p.out_h * p.out_w;
    // Rounded up, so the last group of an image may have fewer rows.
    const std::size_t groups = (p.out_h + group - 1) / group;
    auto run = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end;) {
            // With out_h 7 and group 2 there are 4 groups per image. The range [3, 6) first gives
            // row 6 of image 0, where the end 8 is cut to 7, and then rows 0 to 3 of image 1.
            const std::size_t n = i / groups, first = i % groups;
            const std::size_t stop = std::min(end, (n + 1) * groups);
            const OutputRect rect{.r0 = group * first,
                                  .r1 = std::min(p.out_h, group * (first + stop - i)),
                                  .c0 = 0,
                                  .c1 = p.out_w,
                                  .dst = y + n * p.out_c * out_plane + group * first * p.out_w,
                                  .row_step = p.out_w,
                                  .channel_step = out_plane};
            rect_of_image(n, rect);
            i = stop;
        }
    };
    // About 2^18 multiply-adds per task: groups costing 50000 each are handed out five at a time.
    // A group costing more than that is a task of its own.
    const std::size_t per_task =
        std::max<std::size_t>(1, (std::size_t{1} << 18) / std::max<std::size_t>(work_per_group, 1));
    if (pool)
        pool->parallel_ranges(p.batch * groups, per_task, run);
    else
        run(0, p.batch * groups);
}

// Packs the weights once for all images, then computes rectangles in parallel. The work estimate
// counts 4 multiplications per pixel and channel pair rather than 9, because a 2x2 output tile
// takes 16 products in the transformed domain.
void conv2d_winograd(const float* x, const float* w, const float* bias, float* y,
                     const Conv2dParams& p, const Activation& act, ThreadPool* pool) {
    const WinogradWeights ww = pack_winograd_weights(w, p, pool);
    const std::size_t in_image = p.in_c * p.in_h * p.in_w;
    // Pairs of output rows: the transforms work in 2x2 tiles.
    over_row_groups(p, 2, 2 * p.out_w * p.out_c * p.in_c * 4, y, pool,
                    [&](std::size_t n, const OutputRect& rect) {
                        conv2d_winograd_rect(x + n * in_image, ww, bias, p, rect, act);
                    });
}

// Works like conv2d_winograd, but single rows are the unit of work, as nothing ties neighbouring
// rows together, and the estimate counts the full kernel area.
void conv2d_direct(const float* x, const float* w, const float* bias, float* y,
                   const Conv2dParams& p, const Activation& act, ThreadPool* pool) {
    const DirectWeights dw = pack_direct_weights(w, p);
    const std::size_t in_image = p.in_c * p.in_h * p.in_w;
    over_row_groups(p, 1, p.out_w * p.out_c * p.in_c * p.k_h * p.k_w, y, pool,
                    [&](std::size_t n, const OutputRect& rect) {
                        conv2d_direct_rect(x + n * in_image, dw, bias, p, rect, act);
                    });
}

}  // namespace

// Output size and padding arrive already worked out in p. The method argument is a preference: the
// depthwise case is taken before it is looked at, and a shape the method cannot handle falls
// through to a later one.
void conv2d(const float* x, const float* w, const float* bias, float* y, const Conv2dParams& p,
            const Activation& act, ThreadPool* pool, ConvMethod method) {
    const std::size_t icg = p.in_c / p.groups, ocg = p.out_c / p.groups;
    // One input channel per group. A single-channel image with one group also has icg 1, but it
    // goes on to the general methods.
    if (icg == 1 && p.groups == p.in_c && p.groups > 1) {
        depthwise(x, w, bias, y, p, act, pool);
        return;
    }
    if (uses_winograd(p, method)) {
        conv2d_winograd(x, w, bias, y, p, act, pool);
        return;
    }
    if (uses_direct(p, method)) {
        conv2d_direct(x, w, bias, y, p, act, pool);
        return;
    }
    // Rows of the unfolded matrix, which is also the number of weights per output channel.
    const std::size_t kdim = icg * p.k_h * p.k_w, out_hw = p.out_h * p.out_w;
    std::vector<PackedLhs> weights(p.groups);
    // The weights of group g form a matrix of ocg rows by kdim columns, starting g * ocg * kdim
    // values in. Packing them once serves every image and tile.
    for (std::size_t g = 0; g < p.groups; ++g)
        weights[g] = pack_lhs(ocg, kdim, MatrixRef{w + g * ocg * kdim, kdim, false}, pool);
    // For a 1x1 kernel with stride 1 and no padding, the input planes already are the unfolded
    // matrix, so the copy is skipped. Comparing input and output sizes also rules out padding at
    // the bottom and right.
    const bool pointwise = p.k_h == 1 && p.k_w == 1 && p.stride_h == 1 && p.stride_w == 1 &&
                           p.pad_top == 0 && p.pad_left == 0 && p.in_h == p.out_h &&
                           p.in_w == p.out_w;
    if (pointwise) {
        for (std::size_t n = 0; n < p.batch; ++n)
            for (std::size_t g = 0; g < p.groups; ++g) {
                const float* xg = x + (n * p.in_c + g * icg) * p.in_h * p.in_w;
                float* yg = y + (n * p.out_c + g * ocg) * out_hw;
                // The product adds the bias and applies the activation itself. The bias pointer is
                // moved to the group's first output channel.
                GemmEpilogue e{bias ? bias + g * ocg : nullptr, nullptr, act};
                gemm_packed(weights[g], out_hw, MatrixRef{xg, out_hw, false}, yg, out_hw, false, e,
                            pool);
            }
        return;
    }
    // Unfold the image a tile of output pixels at a time so the buffer stays in cache; every
    // (image, group, tile) is one task, so a slow thread delays no barrier between images.
    const std::size_t tile = unfold_tile(kdim);
    // Rounded up; the last tile holds whatever pixels remain.
    const std::size_t tiles = (out_hw + tile - 1) / tile;
    auto run_tile = [&](std::size_t task) {
        // Tiles vary fastest, then groups, then images. With 3 tiles and 2 groups, task 10 is tile
        // 1 of group 1 in image 1.
        const std::size_t t = task % tiles, g = (task / tiles) % p.groups,
                          n = task / tiles / p.groups;
        const float* xg = x + (n * p.in_c + g * icg) * p.in_h * p.in_w;
        float* yg = y + (n * p.out_c + g * ocg) * out_hw;
        const GemmEpilogue e{bias ? bias + g * ocg : nullptr, nullptr, act};
        const std::size_t p0 = t * tile, cols = std::min(tile, out_hw - p0);
        const RhsPanels panels = rhs_panels(weights[g], cols);
        // Kept by the thread between tasks and calls. It only grows, and im2col_panels fills every
        // row up to n_pad, so leftovers are never multiplied.
        thread_local std::vector<float> col;
        if (col.size() < panels.size()) col.resize(panels.size());
        // A tile may begin in the middle of a row: with out_w 100, pixel 224 is row 2, column 24.
        // From there the walk covers full rows.
        im2col_panels(xg, p, icg, {p0 / p.out_w, p0 % p.out_w, cols, 0, p.out_w}, panels,
                      col.data());
        // Each output channel is one row of the product, out_hw apart, so tile p0 writes only its
        // own pixels in every channel. Tasks therefore need no locking.
        gemm_prepacked(weights[g], cols, col.data(), yg + p0, out_hw, false, e);
    };
    const std::size_t tasks = p.batch * p.groups * tiles;
    if (pool && tasks > 1)
        pool->parallel_for(tasks, run_tile);
    else
        for (std::size_t t = 0; t < tasks; ++t) run_tile(t);
}

// `act` belongs to the convolution and runs before pooling; `after` runs on the pooled values. p
// describes the convolution and q the pool, whose input is the convolution's output.
void conv2d_max_pool(const float* x, const float* w, const float* bias, float* y,
                     const Conv2dParams& p, const Activation& act, const PoolShape& q,
                     const Activation& after, ThreadPool* pool, ConvMethod method) {
    const std::size_t icg = p.in_c / p.groups, ocg = p.out_c / p.groups;
    const std::size_t out_plane = q.out_h * q.out_w;
    // Called only on values whose maximum is final, since the activation replaces them in place.
    auto finish = [&](float* dst, std::size_t n) {
        if (after.kind != ActKind::None) activate_span(dst, n, 0.0f, after);
    };
    // Must match the depthwise test in conv2d, because the branches below have no depthwise
    // kernel.
    if (icg == 1 && p.groups == p.in_c && p.groups > 1) {
        // Depthwise: the whole convolution first, then the pool.
        std::vector<float> full(p.batch * p.out_c * p.out_h * p.out_w);
        conv2d(x, w, bias, full.data(), p, act, pool, method);
        // c runs over all channels of all images, so q.planes has to equal batch * out_c. The two
        // zeros in the region say that the buffer starts at row 0, column 0 of the plane.
        auto planes = [&](std::size_t c) {
            max_pool_region({full.data() + c * p.out_h * p.out_w, p.out_w, 0, 0}, q, 0, q.out_h, 0,
                            q.out_w, y + c * out_plane, q.out_w);
            finish(y + c * out_plane, out_plane);
        };
        if (pool)
            pool->parallel_for(q.planes, planes);
        else
            for (std::size_t c = 0; c < q.planes; ++c) planes(c);
        return;
    }
    // Asks the same questions in the same order as conv2d, so fusing the pool leaves the choice of
    // method unchanged.
    const bool winograd = uses_winograd(p, method);
    const bool direct = !winograd && uses_direct(p, method);
    const std::size_t kdim = icg * p.k_h * p.k_w;
    // Only the selected method's weights are filled in. All three are declared out here so that
    // the tasks can refer to them for the whole run.
    DirectWeights dw;
    WinogradWeights ww;
    std::vector<PackedLhs> packed;
    if (winograd) {
        ww = pack_winograd_weights(w, p, pool);
    } else if (direct) {
        dw = pack_direct_weights(w, p);
    } else {
        packed.resize(p.groups);
        for (std::size_t g = 0; g < p.groups; ++g)
            packed[g] = pack_lhs(ocg, kdim, MatrixRef{w + g * ocg * kdim, kdim, false}, pool);
    }
    // Each task pools a block of pooled rows and columns from the convolution rows and columns
    // its windows cover, computed into a buffer that stays in cache: the convolution's result
    // is never stored whole.
    const std::size_t threads = pool ? pool->size() : 1;
    // Counted per channel, like the limits below, which already allow for out_c.
    const std::size_t total = p.batch * p.out_h * p.out_w;
    // Pixels per task: the direct kernel's block of results stays near 128 KiB; Winograd's
    // products want long rows of blocks, so its results take up to 512 KiB; the product's are
    // bounded by its unfolded tile.
    const std::size_t most = winograd ? std::clamp<std::size_t>(131072 / p.out_c, 512, 4096)
                             : direct ? std::clamp<std::size_t>(32768 / p.out_c, 256, 4096)
                                      : unfold_tile(kdim);
    // Aims at four tasks per thread, to even out their speeds. A 112x112 output on 8 threads gives
    // 12544 / 32 = 392 pixels; with the direct kernel and 64 channels the limit is 512, so 392
    // stands. Each upper limit is at least 64, as clamp requires.
    const std::size_t want = std::clamp<std::size_t>(total / (4 * threads), 64, most);
    // Convolution rows needed for a single pooled row, the least a task can work on.
    const std::size_t rows_one = std::min(q.k_h, p.out_h);
    // Windows overlap or leave gaps according to the stride: 4 pooled columns with stride 2 and
    // width 3 cover 3 * 2 + 3 = 9 convolution columns.
    auto conv_cols = [&](std::size_t pc) { return std::min((pc - 1) * q.s_w + q.k_w, p.out_w); };
    std::size_t band = 1, chunk = q.out_w;
    // If even one pooled row across the full width is too much, the row is cut into chunks and
    // band stays 1. Otherwise a task takes the full width and as many pooled rows as fit.
    if (rows_one * conv_cols(q.out_w) > want) {
        // Whole panels of unfolded columns per row where the windows tile: short runs would be
        // copied one value at a time.
        const std::size_t cols = std::max<std::size_t>(16, want / rows_one / 16 * 16);
        // Converts convolution columns into pooled ones. With want 256, two rows and stride 2,
        // cols is 128 and chunk is 64. A stride larger than cols still leaves one pooled column
        // per task.
        chunk = std::clamp<std::size_t>(cols / q.s_w, 1, q.out_w);
    } else {
        // Each further pooled row costs s_h more convolution rows: with want 392, stride 2 and
        // out_w 56, a band is 392 / 112 = 3 pooled rows.
        band = std::max<std::size_t>(1, want / std::max<std::size_t>(q.s_h * p.out_w, 1));
    }
    const std::size_t bands = (q.out_h + band - 1) / band, chunks = (q.out_w + chunk - 1) / chunk;
    auto task = [&](std::size_t t) {
        // Chunks vary fastest, then bands, then images.
        const std::size_t pc = t % chunks, pb = t / chunks % bands, n = t / chunks / bands;
        const std::size_t py0 = pb * band, py1 = std::min(q.out_h, py0 + band);
        const std::size_t px0 = pc * chunk, px1 = std::min(q.out_w, px0 + chunk);
        // Where windows overlap, neighbouring tasks both compute the shared rows. With k 3, stride
        // 2 and no padding, pooled rows 0 and 1 need rows 0 to 4, and pooled rows 2 and 3 need
        // rows 4 to 8, so row 4 is done twice. In return no task waits for another.
        const auto [r0, r1] = pooled_span(py0, py1, q.s_h, q.p_t, q.k_h, p.out_h);
        const auto [c0, c1] = pooled_span(px0, px1, q.s_w, q.p_l, q.k_w, p.out_w);
        const std::size_t npix = (r1 - r0) * (c1 - c0);
        // conv_out holds out_c small planes of npix values each, packed without gaps at the
        // block's own width. Its size changes from task to task, so the steps are taken from this
        // block and not from the buffer's size.
        thread_local std::vector<float> conv_out, col;
        if (conv_out.size() < p.out_c * npix) conv_out.resize(p.out_c * npix);
        const float* xn = x + n * p.in_c * p.in_h * p.in_w;
        const OutputRect rect{.r0 = r0,
                              .r1 = r1,
                              .c0 = c0,
                              .c1 = c1,
                              .dst = conv_out.data(),
                              .row_step = c1 - c0,
                              .channel_step = npix};
        // A block whose windows lie wholly in the padding has no convolution pixels, and the
        // kernels are skipped.
        if (npix > 0 && winograd) {
            conv2d_winograd_rect(xn, ww, bias, p, rect, act);
        } else if (npix > 0 && direct) {
            conv2d_direct_rect(xn, dw, bias, p, rect, act);
        } else if (npix > 0) {
            for (std::size_t g = 0; g < p.groups; ++g) {
                const RhsPanels panels = rhs_panels(packed[g], npix);
                if (col.size() < panels.size()) col.resize(panels.size());
                // The walk wraps from c1 back to c0, so the unfolded columns follow the block's
                // pixel order and the product lands in conv_out as small planes ready for pooling.
                im2col_panels(xn + g * icg * p.in_h * p.in_w, p, icg, {r0, c0, npix, c0, c1},
                              panels, col.data());
                gemm_prepacked(packed[g], npix, col.data(), conv_out.data() + g * ocg * npix, npix,
                               false, {bias ? bias + g * ocg : nullptr, nullptr, act});
            }
        }
        for (std::size_t oc = 0; oc < p.out_c; ++oc) {
            // First pooled value of this block in the full output, whose rows are q.out_w apart.
            float* dst = y + (n * p.out_c + oc) * out_plane + py0 * q.out_w + px0;
            // r0 and c0 tell the pool where the block sits in the whole plane, because the pooled
            // positions passed with it are global.
            max_pool_region({conv_out.data() + oc * npix, c1 - c0, r0, c0}, q, py0, py1, px0, px1,
                            dst, q.out_w);
            // Done row by row: a chunk may cover only part of an output row, and the values beside
            // it belong to other tasks.
            for (std::size_t py = py0; py < py1; ++py)
                finish(dst + (py - py0) * q.out_w, px1 - px0);
        }
    };
    const std::size_t tasks = p.batch * bands * chunks;
    if (pool && tasks > 1)
        pool->parallel_for(tasks, task);
    else
        for (std::size_t t = 0; t < tasks; ++t) task(t);
}

// Runs convolution backwards: each input pixel spreads a weighted kernel over the output, and
// padding crops the output instead of extending the input. The weights are laid out as input
// channel, output channel within the group, kernel row, kernel column.
void conv_transpose2d(const float* x, const float* w, const float* bias, float* y,
                      const Conv2dParams& p, const Activation& act, ThreadPool* pool) {
    const std::size_t icg = p.in_c / p.groups, ocg = p.out_c / p.groups;
    const std::size_t in_hw = p.in_h * p.in_w, out_hw = p.out_h * p.out_w;
    // Values that one input pixel contributes within its group, and so the column length of the
    // product.
    const std::size_t kdim = ocg * p.k_h * p.k_w;
    // Windows that tile the output without overlap or padding (stride = kernel) write every
    // output element exactly once: each tile of input pixels is multiplied and written out
    // whole, activation included, with no image-sized buffer in between.
    const bool tiling = p.stride_h == p.k_h && p.stride_w == p.k_w && p.dil_h == 1 &&
                        p.dil_w == 1 && p.pad_top == 0 && p.pad_left == 0 &&
                        p.out_h == p.in_h * p.k_h && p.out_w == p.in_w * p.k_w;
    if (tiling) {
        constexpr std::size_t kTile = 1024;
        const std::size_t tiles = (in_hw + kTile - 1) / kTile;
        for (std::size_t n = 0; n < p.batch; ++n)
            for (std::size_t g = 0; g < p.groups; ++g) {
                const float* xg = x + (n * p.in_c + g * icg) * in_hw;
                float* yg = y + (n * p.out_c + g * ocg) * out_hw;
                // The weights are stored with the input channel first, so they are read transposed
                // to give kdim rows by icg columns.
                const PackedLhs wt = pack_lhs(kdim, icg, MatrixRef{w + g * icg * kdim, kdim, true});
                auto run_tile = [&](std::size_t t) {
                    const std::size_t p0 = t * kTile, cols = std::min(kTile, in_hw - p0);
                    // Sized for a full tile at once, so a shorter last tile needs no separate
                    // size.
                    thread_local std::vector<float> buf;
                    if (buf.size() < kdim * kTile) buf.resize(kdim * kTile);
                    // No bias or activation here: a row of this product is one kernel position,
                    // not an output channel, so both follow once the values are in place. The pool
                    // is null because this already runs inside a task.
                    gemm_packed(wt, cols, MatrixRef{xg + p0, in_hw, false}, buf.data(), cols, false,
                                {}, nullptr);
                    // A stretch of one input row fills k_h output rows, each a contiguous stretch
                    // that interleaves the k_w kernel columns; the activation then runs over it
                    // whole.
                    for (std::size_t oc = 0; oc < ocg; ++oc) {
                        const float bv = bias ? bias[g * ocg + oc] : 0.0f;
                        float* dst = yg + oc * out_hw;
                        for (std::size_t q = 0; q < cols;) {
                            // Splits the tile at the ends of input rows. With in_w 300 and p0
                            // 1024, the first stretch starts at row 3, column 124 and is 176
                            // pixels long.
                            const std::size_t iy = (p0 + q) / p.in_w, ix = (p0 + q) % p.in_w,
                                              run = std::min(cols - q, p.in_w - ix);
                            for (std::size_t ky = 0; ky < p.k_h; ++ky) {
                                float* drow = dst + (iy * p.k_h + ky) * p.out_w + ix * p.k_w;
                                // The k_w rows of the product for this output channel and kernel
                                // row follow one another, cols values apart.
                                const float* src =
                                    buf.data() + (oc * p.k_h + ky) * p.k_w * cols + q;
                                if (p.k_w == 2) {
                                    // The common 2x2 upsampling: one interleaving loop, which
                                    // the compiler turns into vector shuffles.
                                    const float* s1 = src + cols;
                                    for (std::size_t i = 0; i < run; ++i) {
                                        drow[2 * i] = src[i];
                                        drow[2 * i + 1] = s1[i];
                                    }
                                } else {
                                    for (std::size_t kx = 0; kx < p.k_w; ++kx)
                                        for (std::size_t i = 0; i < run; ++i)
                                            drow[i * p.k_w + kx] = src[kx * cols + i];
                                }
                                // Each output value has just one contribution here, so it is final
                                // as soon as it is written, and the bias can be added in the same
                                // pass.
                                activate_span(drow, run * p.k_w, bv, act);
                            }
                            q += run;
                        }
                    }
                };
                if (pool && tiles > 1)
                    pool->parallel_for(tiles, run_tile);
                else
                    for (std::size_t t = 0; t < tiles; ++t) run_tile(t);
            }
        return;
    }
    // Columns = W^T x (one column per input pixel), then scattered back onto the output.
    std::unique_ptr<float[]> col(new float[kdim * in_hw]);
    for (std::size_t n = 0; n < p.batch; ++n)
        for (std::size_t g = 0; g < p.groups; ++g) {
            const float* xg = x + (n * p.in_c + g * icg) * in_hw;
            float* yg = y + (n * p.out_c + g * ocg) * out_hw;
            gemm(kdim, in_hw, icg, MatrixRef{w + g * icg * kdim, kdim, true},
                 MatrixRef{xg, in_hw, false}, col.get(), in_hw, false, {}, pool);
            // Work is split by output channel and not by input pixel: overlapping windows add to
            // the same output values, and two threads doing so would race.
            auto scatter = [&](std::size_t oc) {
                float* dst = yg + oc * out_hw;
                const float bv = bias ? bias[g * ocg + oc] : 0.0f;
                // Sets the bias before any contribution is added, which also gives the right value
                // to pixels that no window reaches.
                std::fill_n(dst, out_hw, bv);
                for (std::size_t ky = 0; ky < p.k_h; ++ky)
                    for (std::size_t kx = 0; kx < p.k_w; ++kx) {
                        const float* src = col.get() + ((oc * p.k_h + ky) * p.k_w + kx) * in_hw;
                        for (std::size_t iy = 0; iy < p.in_h; ++iy) {
                            // With stride 2 and pad 1, input row 0 and kernel row 0 land on output
                            // row -1, which is cropped away.
                            const std::ptrdiff_t oy =
                                static_cast<std::ptrdiff_t>(iy * p.stride_h + ky * p.dil_h) -
                                static_cast<std::ptrdiff_t>(p.pad_top);
                            if (oy < 0 || oy >= static_cast<std::ptrdiff_t>(p.out_h)) continue;
                            float* drow = dst + static_cast<std::size_t>(oy) * p.out_w;
                            const float* srow = src + iy * p.in_w;
                            for (std::size_t ix = 0; ix < p.in_w; ++ix) {
                                const std::ptrdiff_t ox =
                                    static_cast<std::ptrdiff_t>(ix * p.stride_w + kx * p.dil_w) -
                                    static_cast<std::ptrdiff_t>(p.pad_left);
                                if (ox >= 0 && ox < static_cast<std::ptrdiff_t>(p.out_w))
                                    drow[ox] += srow[ix];
                            }
                        }
                    }
                // Waits until all kernel positions have been added, since an output value may
                // still be a partial sum before that. The bias is already in, hence the zero.
                activate_span(dst, out_hw, 0.0f, act);
            };
            if (pool)
                pool->parallel_for(ocg, scatter);
            else
                for (std::size_t oc = 0; oc < ocg; ++oc) scatter(oc);
        }
}

}  // namespace veilmark::rt::ops

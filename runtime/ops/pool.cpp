// MaxPool, AveragePool and GlobalAveragePool over one or two spatial axes.
#include "runtime/ops/pool.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/ops/gemm.h"
#include "runtime/ops/kernel.h"
#include "runtime/ops/nn.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// The one max of the pooling: `next` wins when larger or NaN, so a NaN anywhere in the window
// comes out and ties keep the earlier value (+0 before -0 stays +0).
inline float max_step(float m, float next) {
    // `next != next` holds only for a NaN. Once m is NaN, `next > m` is false, so later numbers
    // leave it in place. With m = +0 and next = -0 both tests fail and +0 stays.
    return (next > m || next != next) ? next : m;
}

// Matches max_step in each lane. _mm256_max_ps would not do: it returns its second operand when
// either is NaN, so a NaN held in the first one would be lost.
__attribute__((target("avx2"))) inline __m256 max_step8(__m256 m, __m256 next) {
    const __m256 take =
        _mm256_or_ps(_mm256_cmp_ps(next, m, _CMP_GT_OQ), _mm256_cmp_ps(next, next, _CMP_UNORD_Q));
    // Both compares give all ones or all zeros per lane, and blendv looks at the top bit: set
    // takes next, clear keeps m.
    return _mm256_blendv_ps(m, next, take);
}

// One output row of a 2x2, stride 2 window, eight outputs per step; the same order of maxima
// as the scalar loop, so the results are identical bit for bit.
__attribute__((target("avx2"))) void max_pool_2x2_row_avx2(const float* r0, const float* r1,
                                                           float* out, std::size_t out_w) {
    // ox carries over from the vector loop to the scalar one: with out_w = 10 the first writes
    // outputs 0 to 7 and the second 8 and 9.
    std::size_t ox = 0;
    for (; ox + 8 <= out_w; ox += 8) {
        // Eight outputs consume sixteen columns, so both rows must have 2 * out_w readable values.
        // The unaligned loads allow a row to start anywhere.
        const __m256 a0 = _mm256_loadu_ps(r0 + 2 * ox), a1 = _mm256_loadu_ps(r0 + 2 * ox + 8);
        const __m256 b0 = _mm256_loadu_ps(r1 + 2 * ox), b1 = _mm256_loadu_ps(r1 + 2 * ox + 8);
        // Even and odd columns, back in order across the two 128-bit lanes.
        const __m256 ae = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a0, a1, 0x88)), 0xD8));
        // The shuffle works inside each lane and gives columns 1 3 9 11 | 5 7 13 15; 0xD8 then
        // swaps the two middle pairs, giving 1 3 5 7 9 11 13 15. With 0x88 the even columns go the
        // same way.
        const __m256 ao = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a0, a1, 0xDD)), 0xD8));
        const __m256 be = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(b0, b1, 0x88)), 0xD8));
        const __m256 bo = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(b0, b1, 0xDD)), 0xD8));
        _mm256_storeu_ps(out + ox, max_step8(max_step8(ae, ao), max_step8(be, bo)));
    }
    for (; ox < out_w; ++ox)
        out[ox] =
            max_step(max_step(r0[2 * ox], r0[2 * ox + 1]), max_step(r1[2 * ox], r1[2 * ox + 1]));
}

// out[i] = max_step(out[i], src[i]) for a run of n values.
__attribute__((target("avx2"))) void max_into_avx2(float* out, const float* src, std::size_t n) {
    std::size_t i = 0;
    // out is both the running maximum and the first operand, so on ties the value from the earlier
    // pass stays.
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, max_step8(_mm256_loadu_ps(out + i), _mm256_loadu_ps(src + i)));
    for (; i < n; ++i) out[i] = max_step(out[i], src[i]);
}

// The max of one window's cells inside the plane, in row-major order; -infinity when none is.
inline float window_max(const PlaneView& v, std::size_t ya, std::size_t yb, std::size_t xa,
                        std::size_t xb) {
    // A window without cells leaves this start value as its result. A cell that is itself
    // -infinity ties with it and changes nothing.
    float m = -std::numeric_limits<float>::infinity();
    for (std::size_t y = ya; y < yb; ++y) {
        // ya to xb are plane coordinates, while the view may begin at a later row or column, so y0
        // and x0 come off before indexing. Both must be at or before the first cell asked for.
        const float* row = v.data + (y - v.y0) * v.ld;
        for (std::size_t x = xa; x < xb; ++x) m = max_step(m, row[x - v.x0]);
    }
    return m;
}

// Outputs [a, b) of one row whose windows lie inside the plane's columns, over plane rows
// [ya, yb): whole rows at a time where the vector unit allows, in the scalar order of maxima
// (starting from the first cell instead of -infinity changes nothing).
void max_row_inside(const PlaneView& v, const PoolShape& p, std::size_t ya, std::size_t yb,
                    std::size_t a, std::size_t b, float* out) {
    // c0 is the plane column where the window of output a begins. It can't wrap below zero because
    // the caller passes only windows that start inside: with p_l = 1 and s_w = 2, a is at least 1
    // and c0 at least 1.
    const std::size_t n = b - a, c0 = a * p.s_w - p.p_l;
    auto row = [&](std::size_t y) { return v.data + (y - v.y0) * v.ld + (c0 - v.x0); };
    const bool avx2 = detail::cpu_has_avx2_fma();
    // The test is on the rows left after clipping, not on k_h, so a taller kernel cut down to two
    // rows at the plane's edge takes this path too. The row stride doesn't matter, since one
    // output row is made at a time.
    if (avx2 && p.k_w == 2 && p.s_w == 2 && yb - ya == 2) {
        max_pool_2x2_row_avx2(row(ya), row(ya + 1), out, n);
        return;
    }
    // With stride 1, cell kx of all n windows is one contiguous run, so the loops go over kernel
    // cells and update every output at once. For the row 1 5 2 4 and k_w = 3, out starts as {1,
    // 5}, becomes {5, 5} after {5, 2} and stays so after {2, 4}.
    if (avx2 && p.s_w == 1) {
        for (std::size_t y = ya; y < yb; ++y)
            for (std::size_t kx = 0; kx < p.k_w; ++kx) {
                // The first cell is copied because out holds no maximum yet; taking a max with its
                // old contents would mix them into the result.
                if (y == ya && kx == 0)
                    std::copy_n(row(y), n, out);
                else
                    max_into_avx2(out, row(y) + kx, n);
            }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Reading the first cell before the loops requires yb > ya and a kernel at least one
        // column wide. max_pool_region checks the first and pool_shape the second.
        float m = row(ya)[i * p.s_w];
        for (std::size_t y = ya; y < yb; ++y) {
            const float* win = row(y) + i * p.s_w;
            // The first row starts at column 1 because its column 0 is already in m.
            for (std::size_t kx = y == ya ? 1 : 0; kx < p.k_w; ++kx) m = max_step(m, win[kx]);
        }
        out[i] = m;
    }
}

// Output rows per task: enough work to outweigh handing it out, and every thread busy even
// when the input is a single plane.
std::size_t rows_per_task(const PoolShape& p) {
    // The divisor is the number of cells read for one output row: 112 outputs of a 2x2 window read
    // 448, giving 36 rows per task. The inner max avoids dividing by zero for an empty row, and
    // the outer one keeps a task from having no rows.
    return std::max<std::size_t>(1, 16384 / std::max<std::size_t>(p.out_w * p.k_h * p.k_w, 1));
}

// Averages output rows [begin, end), numbered through all planes: with out_h = 4, row 9 is row 1
// of plane 2. Every row finds its own plane, so a range may cross planes freely.
void average_rows(const float* x, float* y, const PoolShape& p, bool count_pad, std::size_t begin,
                  std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
        const std::size_t c = r / p.out_h, oy = r % p.out_h;
        const float* src = x + c * p.in_h * p.in_w;
        float* dst = y + r * p.out_w;
        // Signed arithmetic is needed here: with padding the first windows start at negative rows,
        // which std::size_t would wrap to huge values.
        const std::ptrdiff_t y0 =
            static_cast<std::ptrdiff_t>(oy * p.s_h) - static_cast<std::ptrdiff_t>(p.p_t);
        const std::ptrdiff_t y1 = y0 + static_cast<std::ptrdiff_t>(p.k_h);
        // The sum runs over the clipped range [ya, yb), while y0 and y1 keep the full window for
        // counting the padding.
        const std::ptrdiff_t ya = std::max<std::ptrdiff_t>(y0, 0),
                             yb = std::min<std::ptrdiff_t>(y1, static_cast<std::ptrdiff_t>(p.in_h));
        for (std::size_t ox = 0; ox < p.out_w; ++ox) {
            const std::ptrdiff_t x0 =
                static_cast<std::ptrdiff_t>(ox * p.s_w) - static_cast<std::ptrdiff_t>(p.p_l);
            const std::ptrdiff_t x1 = x0 + static_cast<std::ptrdiff_t>(p.k_w);
            const std::ptrdiff_t xa = std::max<std::ptrdiff_t>(x0, 0),
                                 xb = std::min<std::ptrdiff_t>(x1,
                                                               static_cast<std::ptrdiff_t>(p.in_w));
            float acc = 0.0f;
            for (std::ptrdiff_t iy = ya; iy < yb; ++iy)
                for (std::ptrdiff_t ix = xa; ix < xb; ++ix)
                    acc += src[iy * static_cast<std::ptrdiff_t>(p.in_w) + ix];
            std::ptrdiff_t count;
            if (count_pad) {
                // Padding counts, but not the part of the window beyond the end padding.
                const std::ptrdiff_t hy =
                    std::min<std::ptrdiff_t>(y1, static_cast<std::ptrdiff_t>(p.in_h + p.p_b));
                // For in_w = 4, p_r = 1 and a window over columns 3 to 5, x1 is 6 but hx is 5, so
                // two columns count and not three.
                const std::ptrdiff_t hx =
                    std::min<std::ptrdiff_t>(x1, static_cast<std::ptrdiff_t>(p.in_w + p.p_r));
                // Counting from y0 and x0 rather than ya and xa is what brings in the padding
                // before the plane; those cells add nothing to acc but enlarge the divisor.
                count = (hy - y0) * (hx - x0);
            } else {
                count = (yb - ya) * (xb - xa);
            }
            // With nothing to count the output is 0, which avoids the NaN of dividing zero by
            // zero.
            dst[ox] = count > 0 ? acc / static_cast<float>(count) : 0.0f;
        }
    }
}

// fn(begin, end) over ranges of the output rows of all planes.
template <class F>
void for_output_rows(const PoolShape& p, ThreadPool* pool, F&& fn) {
    // Planes and rows form one index range, so a single large plane is split as readily as many
    // small ones. fn may run on several threads at once and must write only the rows of its own
    // range.
    const std::size_t rows = p.planes * p.out_h;
    if (pool)
        pool->parallel_ranges(rows, rows_per_task(p), fn);
    else
        fn(std::size_t{0}, rows);
}

}  // namespace

// Turns the operator's settings into a PoolShape, or an error text. A single spatial axis becomes
// the width of a one-row plane: input {2, 3, 8} with kernel {2} gives 6 planes of 1 x 8 with k_h =
// 1, so the loops need no second version.
std::expected<PoolShape, std::string> pool_shape(const char* name, const Shape& xs,
                                                 const SizeList& kernel, const Padding& padding,
                                                 const SizeList& strides) {
    // The rank is tested first, so `xs.size() - 2` can't wrap where it is compared, and the span
    // below has one or two entries.
    if ((xs.size() != 3 && xs.size() != 4) || kernel.size() != xs.size() - 2)
        return std::unexpected(std::string(name) + " with kernel " + shape_text(kernel) +
                               " cannot take input " + shape_text(xs));
    // An empty window has no first cell, and max_row_inside reads one without looking.
    for (std::size_t k : kernel)
        if (k == 0) return std::unexpected(std::string(name) + " kernel size must not be 0");
    const std::span<const std::size_t> spatial(xs.data() + 2, xs.size() - 2);
    auto g = resolve_geometry(padding, strides, {}, spatial, kernel);
    if (!g) return std::unexpected(std::string(name) + ": " + g.error());
    const bool one_d = xs.size() == 3;
    PoolShape p;
    // Each channel of each batch entry is pooled by itself, so both axes fold into one count.
    p.planes = xs[0] * xs[1];
    p.in_h = one_d ? 1 : xs[2];
    p.in_w = xs.back();
    p.out_h = one_d ? 1 : g->out[0];
    // With one axis the lists have a single entry and with two the width comes last, so back()
    // fits both cases; the entry at 0 is the height only when there are two.
    p.out_w = g->out.back();
    p.k_h = one_d ? 1 : kernel[0];
    p.k_w = kernel.back();
    p.s_h = one_d ? 1 : g->strides[0];
    p.s_w = g->strides.back();
    p.p_t = one_d ? 0 : g->pad_begin[0];
    p.p_l = g->pad_begin.back();
    p.p_b = one_d ? 0 : g->pad_end[0];
    p.p_r = g->pad_end.back();
    p.out = one_d ? Shape{xs[0], xs[1], p.out_w} : Shape{xs[0], xs[1], p.out_h, p.out_w};
    return p;
}

// Splits each output row into a left edge, a middle and a right edge. Only the edges have windows
// that leave the columns, so they are clipped one by one, and max_row_inside handles the middle in
// bulk.
void max_pool_region(const PlaneView& src, const PoolShape& p, std::size_t py0, std::size_t py1,
                     std::size_t px0, std::size_t px1, float* out, std::size_t out_ld) {
    // Besides skipping empty work, this keeps the bounds of the clamps below in order, which
    // std::clamp requires.
    if (px0 >= px1) return;
    // Outputs whose windows keep inside the columns: [in_lo, in_hi).
    const std::size_t in_lo = std::clamp((p.p_l + p.s_w - 1) / p.s_w, px0, px1);
    // Testing the sum first keeps the unsigned subtraction from wrapping when the kernel is wider
    // than the padded row. With in_w = 5, p_l = 1, k_w = 3 and s_w = 2, in_lo is 1 and in_hi is 2:
    // output 0 starts at column -1, output 2 ends past column 4, and just output 1 lies inside.
    const std::size_t in_hi = p.in_w + p.p_l >= p.k_w
                                  ? std::clamp((p.in_w + p.p_l - p.k_w) / p.s_w + 1, in_lo, px1)
                                  : in_lo;
    for (std::size_t py = py0; py < py1; ++py) {
        float* row = out + (py - py0) * out_ld;
        const std::ptrdiff_t y0 =
            static_cast<std::ptrdiff_t>(py * p.s_h) - static_cast<std::ptrdiff_t>(p.p_t);
        const auto ya = static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(y0, 0, static_cast<std::ptrdiff_t>(p.in_h)));
        // ya is the lower bound here, so a window wholly above or below the plane gives ya == yb,
        // an empty range, and not an inverted one.
        const auto yb = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
            y0 + static_cast<std::ptrdiff_t>(p.k_h), static_cast<std::ptrdiff_t>(ya),
            static_cast<std::ptrdiff_t>(p.in_h)));
        auto edge = [&](std::size_t px) {
            const std::ptrdiff_t x0 =
                static_cast<std::ptrdiff_t>(px * p.s_w) - static_cast<std::ptrdiff_t>(p.p_l);
            const auto xa = static_cast<std::size_t>(
                std::clamp<std::ptrdiff_t>(x0, 0, static_cast<std::ptrdiff_t>(p.in_w)));
            const auto xb = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
                x0 + static_cast<std::ptrdiff_t>(p.k_w), static_cast<std::ptrdiff_t>(xa),
                static_cast<std::ptrdiff_t>(p.in_w)));
            row[px - px0] = window_max(src, ya, yb, xa, xb);
        };
        for (std::size_t px = px0; px < in_lo; ++px) edge(px);
        if (in_hi > in_lo) {
            // max_row_inside needs at least one row. Without any, the middle gets the same
            // -infinity that window_max returns for the edges.
            if (yb > ya)
                max_row_inside(src, p, ya, yb, in_lo, in_hi, row + (in_lo - px0));
            else
                std::fill(row + (in_lo - px0), row + (in_hi - px0),
                          -std::numeric_limits<float>::infinity());
        }
        for (std::size_t px = in_hi; px < px1; ++px) edge(px);
    }
}

KernelResult max_pool_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<MaxPoolSettings>();
    if (!s) return std::unexpected(std::string("MaxPool without its settings"));
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    auto p = pool_shape("MaxPool", (*x)->shape(), s->kernel_size, s->padding, s->strides);
    if (!p) return std::unexpected(p.error());
    auto y = new_tensor(DType::Float, p->out);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    float* dst = y->mutable_data<float>();
    // A range may cover several planes while max_pool_region takes one, so it is cut at plane
    // ends. With out_h = 4, the range [2, 9) becomes rows 2 to 3 of plane 0, 0 to 3 of plane 1 and
    // row 0 of plane 2.
    for_output_rows(*p, ctx.pool, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end;) {
            const std::size_t c = r / p->out_h, oy = r % p->out_h;
            const std::size_t stop = std::min(end, (c + 1) * p->out_h);
            // The whole plane is in memory, so the view starts at row 0 and column 0 with in_w as
            // its row step.
            max_pool_region({src + c * p->in_h * p->in_w, p->in_w, 0, 0}, *p, oy, oy + (stop - r),
                            0, p->out_w, dst + r * p->out_w, p->out_w);
            r = stop;
        }
    });
    return one(std::move(y));
}

KernelResult average_pool_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<AveragePoolSettings>();
    if (!s) return std::unexpected(std::string("AveragePool without its settings"));
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    auto p = pool_shape("AveragePool", (*x)->shape(), s->kernel_size, s->padding, s->strides);
    if (!p) return std::unexpected(p.error());
    auto y = new_tensor(DType::Float, p->out);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    float* dst = y->mutable_data<float>();
    for_output_rows(*p, ctx.pool, [&](std::size_t begin, std::size_t end) {
        average_rows(src, dst, *p, s->count_include_pad, begin, end);
    });
    return one(std::move(y));
}

// Takes any number of spatial axes, since the mean needs just the cell count of a plane and not
// its layout.
KernelResult global_average_pool_kernel(const Operator&, Inputs in, KernelContext&) {
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    if (xs.size() < 3)
        return std::unexpected("GlobalAveragePool needs a batch, channels and spatial axes, got " +
                               shape_text(xs));
    std::size_t plane = 1;
    for (std::size_t i = 2; i < xs.size(); ++i) plane *= xs[i];
    // The rank is kept and each spatial axis becomes 1: {2, 3, 7, 7} gives {2, 3, 1, 1}.
    Shape os(xs.size(), 1);
    os[0] = xs[0];
    os[1] = xs[1];
    auto y = new_tensor(DType::Float, os);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    float* dst = y->mutable_data<float>();
    for (std::size_t c = 0; c < xs[0] * xs[1]; ++c) {
        // A float sum over a large plane would drop the low bits of late values, so the sum is
        // kept in double and rounded once at the end.
        double s = 0.0;
        for (std::size_t i = 0; i < plane; ++i) s += src[c * plane + i];
        // An empty plane gives 0 instead of dividing by zero.
        dst[c] = plane ? static_cast<float>(s / static_cast<double>(plane)) : 0.0f;
    }
    return one(std::move(y));
}

}  // namespace veilmark::rt::ops

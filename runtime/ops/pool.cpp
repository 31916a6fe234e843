// MaxPool, AveragePool and GlobalAveragePool over one or two spatial axes.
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
    return (next > m || next != next) ? next : m;
}

__attribute__((target("avx2"))) inline __m256 max_step8(__m256 m, __m256 next) {
    const __m256 take =
        _mm256_or_ps(_mm256_cmp_ps(next, m, _CMP_GT_OQ), _mm256_cmp_ps(next, next, _CMP_UNORD_Q));
    return _mm256_blendv_ps(m, next, take);
}

// One output row of a 2x2, stride 2 window, eight outputs per step; the same order of maxima
// as the scalar loop, so the results are identical bit for bit.
__attribute__((target("avx2"))) void max_pool_2x2_row_avx2(const float* r0, const float* r1,
                                                           float* out, std::size_t out_w) {
    std::size_t ox = 0;
    for (; ox + 8 <= out_w; ox += 8) {
        const __m256 a0 = _mm256_loadu_ps(r0 + 2 * ox), a1 = _mm256_loadu_ps(r0 + 2 * ox + 8);
        const __m256 b0 = _mm256_loadu_ps(r1 + 2 * ox), b1 = _mm256_loadu_ps(r1 + 2 * ox + 8);
        // Even and odd columns, back in order across the two 128-bit lanes.
        const __m256 ae = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a0, a1, 0x88)), 0xD8));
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
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, max_step8(_mm256_loadu_ps(out + i), _mm256_loadu_ps(src + i)));
    for (; i < n; ++i) out[i] = max_step(out[i], src[i]);
}

struct PoolShape {
    std::size_t planes, in_h, in_w, out_h, out_w, k_h, k_w, s_h, s_w, p_t, p_l, p_b, p_r;
    Shape out;
};

std::expected<PoolShape, std::string> pool_shape(const char* name, const Tensor& x,
                                                 const SizeList& kernel, const Padding& padding,
                                                 const SizeList& strides) {
    const Shape& xs = x.shape();
    if ((xs.size() != 3 && xs.size() != 4) || kernel.size() != xs.size() - 2)
        return std::unexpected(std::string(name) + " with kernel " + shape_text(kernel) +
                               " cannot take input " + shape_text(xs));
    for (std::size_t k : kernel)
        if (k == 0) return std::unexpected(std::string(name) + " kernel size must not be 0");
    const std::span<const std::size_t> spatial(xs.data() + 2, xs.size() - 2);
    auto g = resolve_geometry(padding, strides, {}, spatial, kernel);
    if (!g) return std::unexpected(std::string(name) + ": " + g.error());
    const bool one_d = xs.size() == 3;
    PoolShape p;
    p.planes = xs[0] * xs[1];
    p.in_h = one_d ? 1 : xs[2];
    p.in_w = xs.back();
    p.out_h = one_d ? 1 : g->out[0];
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

// Max over windows that never leave the image: no bounds to check, rows combined whole.
void max_pool_unpadded(const float* x, float* y, const PoolShape& p, ThreadPool* pool) {
    const bool avx2 = detail::cpu_has_avx2_fma();
    auto plane = [&](std::size_t c) {
        const float* src = x + c * p.in_h * p.in_w;
        float* dst = y + c * p.out_h * p.out_w;
        if (avx2 && p.k_h == 2 && p.k_w == 2 && p.s_h == 2 && p.s_w == 2) {
            for (std::size_t oy = 0; oy < p.out_h; ++oy) {
                const float* r0 = src + 2 * oy * p.in_w;
                max_pool_2x2_row_avx2(r0, r0 + p.in_w, dst + oy * p.out_w, p.out_w);
            }
            return;
        }
        if (avx2 && p.s_w == 1) {
            // Window by window in the scalar loop's order, each offset a whole row at a time.
            for (std::size_t oy = 0; oy < p.out_h; ++oy) {
                float* out = dst + oy * p.out_w;
                for (std::size_t ky = 0; ky < p.k_h; ++ky) {
                    const float* row = src + (oy * p.s_h + ky) * p.in_w;
                    for (std::size_t kx = 0; kx < p.k_w; ++kx) {
                        if (ky == 0 && kx == 0)
                            std::copy_n(row, p.out_w, out);
                        else
                            max_into_avx2(out, row + kx, p.out_w);
                    }
                }
            }
            return;
        }
        if (p.k_h == 2 && p.k_w == 2 && p.s_h == 2 && p.s_w == 2) {
            for (std::size_t oy = 0; oy < p.out_h; ++oy) {
                const float* r0 = src + 2 * oy * p.in_w;
                const float* r1 = r0 + p.in_w;
                float* out = dst + oy * p.out_w;
                for (std::size_t ox = 0; ox < p.out_w; ++ox) {
                    const float a = r0[2 * ox], b = r0[2 * ox + 1], c2 = r1[2 * ox],
                                d = r1[2 * ox + 1];
                    const float ab = (b > a || b != b) ? b : a;
                    const float cd = (d > c2 || d != d) ? d : c2;
                    out[ox] = (cd > ab || cd != cd) ? cd : ab;
                }
            }
            return;
        }
        for (std::size_t oy = 0; oy < p.out_h; ++oy) {
            float* out = dst + oy * p.out_w;
            for (std::size_t ky = 0; ky < p.k_h; ++ky) {
                const float* row = src + (oy * p.s_h + ky) * p.in_w;
                for (std::size_t ox = 0; ox < p.out_w; ++ox) {
                    const float* win = row + ox * p.s_w;
                    float m = ky == 0 ? win[0] : out[ox];
                    for (std::size_t kx = ky == 0 ? 1 : 0; kx < p.k_w; ++kx) {
                        const float v = win[kx];
                        // A NaN in the window wins, as in the padded path.
                        m = (v > m || v != v) ? v : m;
                    }
                    out[ox] = m;
                }
            }
        }
    };
    if (pool)
        pool->parallel_for(p.planes, plane);
    else
        for (std::size_t c = 0; c < p.planes; ++c) plane(c);
}

template <bool kMax>
void pool_planes(const float* x, float* y, const PoolShape& p, bool count_pad, ThreadPool* pool) {
    auto plane = [&](std::size_t c) {
        const float* src = x + c * p.in_h * p.in_w;
        float* dst = y + c * p.out_h * p.out_w;
        for (std::size_t oy = 0; oy < p.out_h; ++oy) {
            const std::ptrdiff_t y0 =
                static_cast<std::ptrdiff_t>(oy * p.s_h) - static_cast<std::ptrdiff_t>(p.p_t);
            const std::ptrdiff_t y1 = y0 + static_cast<std::ptrdiff_t>(p.k_h);
            const std::ptrdiff_t ya = std::max<std::ptrdiff_t>(y0, 0),
                                 yb = std::min<std::ptrdiff_t>(y1,
                                                               static_cast<std::ptrdiff_t>(p.in_h));
            for (std::size_t ox = 0; ox < p.out_w; ++ox) {
                const std::ptrdiff_t x0 =
                    static_cast<std::ptrdiff_t>(ox * p.s_w) - static_cast<std::ptrdiff_t>(p.p_l);
                const std::ptrdiff_t x1 = x0 + static_cast<std::ptrdiff_t>(p.k_w);
                const std::ptrdiff_t xa = std::max<std::ptrdiff_t>(x0, 0),
                                     xb = std::min<std::ptrdiff_t>(
                                         x1, static_cast<std::ptrdiff_t>(p.in_w));
                float acc = kMax ? -std::numeric_limits<float>::infinity() : 0.0f;
                for (std::ptrdiff_t iy = ya; iy < yb; ++iy)
                    for (std::ptrdiff_t ix = xa; ix < xb; ++ix) {
                        const float v = src[iy * static_cast<std::ptrdiff_t>(p.in_w) + ix];
                        if constexpr (kMax)
                            acc = (v > acc || std::isnan(v)) ? v : acc;
                        else
                            acc += v;
                    }
                if constexpr (!kMax) {
                    std::ptrdiff_t count;
                    if (count_pad) {
                        // Padding counts, but not the part of the window beyond the end padding.
                        const std::ptrdiff_t hy = std::min<std::ptrdiff_t>(
                            y1, static_cast<std::ptrdiff_t>(p.in_h + p.p_b));
                        const std::ptrdiff_t hx = std::min<std::ptrdiff_t>(
                            x1, static_cast<std::ptrdiff_t>(p.in_w + p.p_r));
                        count = (hy - y0) * (hx - x0);
                    } else {
                        count = (yb - ya) * (xb - xa);
                    }
                    acc = count > 0 ? acc / static_cast<float>(count) : 0.0f;
                }
                dst[oy * p.out_w + ox] = acc;
            }
        }
    };
    if (pool)
        pool->parallel_for(p.planes, plane);
    else
        for (std::size_t c = 0; c < p.planes; ++c) plane(c);
}

}  // namespace

KernelResult max_pool_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<MaxPoolSettings>();
    if (!s) return std::unexpected(std::string("MaxPool without its settings"));
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    auto p = pool_shape("MaxPool", **x, s->kernel_size, s->padding, s->strides);
    if (!p) return std::unexpected(p.error());
    auto y = new_tensor(DType::Float, p->out);
    if (!y) return std::unexpected(y.error());
    const bool inside = p->p_t == 0 && p->p_l == 0 && (p->out_h - 1) * p->s_h + p->k_h <= p->in_h &&
                        (p->out_w - 1) * p->s_w + p->k_w <= p->in_w;
    if (inside)
        max_pool_unpadded((*x)->data<float>(), y->mutable_data<float>(), *p, ctx.pool);
    else
        pool_planes<true>((*x)->data<float>(), y->mutable_data<float>(), *p, false, ctx.pool);
    return one(std::move(y));
}

KernelResult average_pool_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<AveragePoolSettings>();
    if (!s) return std::unexpected(std::string("AveragePool without its settings"));
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    auto p = pool_shape("AveragePool", **x, s->kernel_size, s->padding, s->strides);
    if (!p) return std::unexpected(p.error());
    auto y = new_tensor(DType::Float, p->out);
    if (!y) return std::unexpected(y.error());
    pool_planes<false>((*x)->data<float>(), y->mutable_data<float>(), *p, s->count_include_pad,
                       ctx.pool);
    return one(std::move(y));
}

KernelResult global_average_pool_kernel(const Operator&, Inputs in, KernelContext&) {
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    if (xs.size() < 3)
        return std::unexpected("GlobalAveragePool needs a batch, channels and spatial axes, got " +
                               shape_text(xs));
    std::size_t plane = 1;
    for (std::size_t i = 2; i < xs.size(); ++i) plane *= xs[i];
    Shape os(xs.size(), 1);
    os[0] = xs[0];
    os[1] = xs[1];
    auto y = new_tensor(DType::Float, os);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    float* dst = y->mutable_data<float>();
    for (std::size_t c = 0; c < xs[0] * xs[1]; ++c) {
        double s = 0.0;
        for (std::size_t i = 0; i < plane; ++i) s += src[c * plane + i];
        dst[c] = plane ? static_cast<float>(s / static_cast<double>(plane)) : 0.0f;
    }
    return one(std::move(y));
}

}  // namespace veilmark::rt::ops

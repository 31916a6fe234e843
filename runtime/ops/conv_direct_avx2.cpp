// The AVX2/FMA direct convolution kernels, compiled for those instructions only; callers check
// the CPU first, so the binary still runs on processors without them.
#include <immintrin.h>

#include <algorithm>

#include "runtime/ops/conv_direct.h"

namespace veilmark::rt::ops::detail {

namespace {

constexpr std::size_t kB = kDirectOcBlock;

// kV vectors of 8 columns for every block of kB output channels: each input vector is loaded
// once and serves every channel of the block, whose sums stay in registers. kKw is the kernel
// width when known at compile time (0: in.k_w).
template <std::size_t kV, std::size_t kKw>
__attribute__((target("avx2,fma"))) inline void columns_avx2(const DirectRows& in,
                                                             const DirectWeights& w,
                                                             const float* bias, float* const* out,
                                                             std::size_t out_c, std::size_t x0,
                                                             std::size_t nx, bool relu) {
    const std::size_t k_w = kKw ? kKw : in.k_w;
    for (std::size_t b = 0; b < w.blocks; ++b) {
        const std::size_t oc0 = b * kB, noc = std::min(kB, out_c - oc0);
        const float* wb = w.data.data() + b * w.taps * kB;
        __m256 acc[kB][kV];
#pragma GCC unroll 4
        for (std::size_t o = 0; o < kB; ++o) {
            const __m256 bv = _mm256_set1_ps(bias && o < noc ? bias[oc0 + o] : 0.0f);
#pragma GCC unroll 3
            for (std::size_t v = 0; v < kV; ++v) acc[o][v] = bv;
        }
        for (std::size_t i = 0; i < in.count; ++i) {
            const float* row = in.rows[i] + x0;
            const float* wt = wb + in.weight_rows[i] * k_w * kB;
#pragma GCC unroll 3
            for (std::size_t kx = 0; kx < k_w; ++kx, wt += kB) {
                const float* src = row + in.offsets[kx];
                __m256 v_in[kV];
#pragma GCC unroll 3
                for (std::size_t v = 0; v < kV; ++v) v_in[v] = _mm256_loadu_ps(src + 8 * v);
#pragma GCC unroll 4
                for (std::size_t o = 0; o < kB; ++o) {
                    const __m256 k = _mm256_broadcast_ss(wt + o);
#pragma GCC unroll 3
                    for (std::size_t v = 0; v < kV; ++v)
                        acc[o][v] = _mm256_fmadd_ps(k, v_in[v], acc[o][v]);
                }
            }
        }
        // Unrolled with constant indices, so the sums never leave their registers in the loop.
#pragma GCC unroll 4
        for (std::size_t o = 0; o < kB; ++o) {
            if (o >= noc) break;
            float* dst = out[oc0 + o] + x0;
#pragma GCC unroll 3
            for (std::size_t v = 0; v < kV; ++v) {
                // max with zero second: NaN becomes +0, as v > 0 ? v : 0 does.
                const __m256 r = relu ? _mm256_max_ps(acc[o][v], _mm256_setzero_ps()) : acc[o][v];
                if (nx >= 8 * (v + 1)) {
                    _mm256_storeu_ps(dst + 8 * v, r);
                } else if (nx > 8 * v) {
                    alignas(32) float tail[8];
                    _mm256_store_ps(tail, r);
                    std::copy_n(tail, nx - 8 * v, dst + 8 * v);
                }
            }
        }
    }
}

template <std::size_t kKw>
__attribute__((target("avx2,fma"))) void row_avx2(const DirectRows& in, const DirectWeights& w,
                                                  const float* bias, float* const* out,
                                                  std::size_t out_c, std::size_t n, bool relu) {
    std::size_t x = 0;
    for (; x + 24 <= n; x += 24) columns_avx2<3, kKw>(in, w, bias, out, out_c, x, 24, relu);
    if (n - x > 8)
        columns_avx2<3, kKw>(in, w, bias, out, out_c, x, n - x, relu);
    else if (n > x)
        columns_avx2<1, kKw>(in, w, bias, out, out_c, x, n - x, relu);
}

}  // namespace

void direct_row_avx2(const DirectRows& in, const DirectWeights& w, const float* bias,
                     float* const* out, std::size_t out_c, std::size_t n, bool relu) {
    // The common 3-wide kernel with its column loop unrolled.
    if (in.k_w == 3)
        row_avx2<3>(in, w, bias, out, out_c, n, relu);
    else
        row_avx2<0>(in, w, bias, out, out_c, n, relu);
}

__attribute__((target("avx2,fma"))) void stage_phases_avx2(const float* row, std::size_t in_w,
                                                           std::ptrdiff_t first, std::size_t stride,
                                                           std::size_t len, float* const* phases) {
    if (stride != 2) {
        stage_phases_generic(row, in_w, first, stride, len, phases);
        return;
    }
    // Even and odd input columns: index j of phase q is column first + 2j + q. Where both
    // columns of eight pairs lie inside the row they are split with shuffles, elsewhere one by
    // one.
    const auto w = static_cast<std::ptrdiff_t>(in_w);
    float* even = phases[0];
    float* odd = phases[1];
    std::size_t j = 0;
    auto one = [&](std::size_t k) {
        const std::ptrdiff_t c = first + 2 * static_cast<std::ptrdiff_t>(k);
        even[k] = c >= 0 && c < w ? row[c] : 0.0f;
        odd[k] = c + 1 >= 0 && c + 1 < w ? row[c + 1] : 0.0f;
    };
    for (; j < len && first + 2 * static_cast<std::ptrdiff_t>(j) < 0; ++j) one(j);
    for (; j + 8 <= len && first + 2 * static_cast<std::ptrdiff_t>(j) + 16 <= w; j += 8) {
        const float* src = row + first + 2 * static_cast<std::ptrdiff_t>(j);
        const __m256 a = _mm256_loadu_ps(src), b = _mm256_loadu_ps(src + 8);
        const __m256 e = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
        const __m256 o = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
        _mm256_storeu_ps(even + j, e);
        _mm256_storeu_ps(odd + j, o);
    }
    for (; j < len; ++j) one(j);
}

}  // namespace veilmark::rt::ops::detail

// The AVX2/FMA micro-kernel, compiled for those instructions only; callers check the CPU first,
// so the binary still runs on processors without them.
#include <immintrin.h>

#include <algorithm>

#include "runtime/ops/gemm.h"

namespace veilmark::rt::ops::detail {

// The static result is worked out on the first call and reused afterwards. Both features must be
// present, because micro_kernel_avx2 is compiled with FMA instructions as well as AVX2 ones and
// would fault on a CPU that lacks either.
bool cpu_has_avx2_fma() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

bool cpu_has_avx512() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}

namespace {
// Panel widths in floats, two vector registers each: 2 x 8 for AVX2 and 2 x 16 for AVX-512. They
// are also the step of pb per depth step, so the right operand must be packed with the same width.
constexpr std::size_t kNr16 = 16;
constexpr std::size_t kNr32 = 32;
}  // namespace

// Builds the 6 x 16 product as a sum of kc outer products: step p multiplies one packed column of
// six A values by one packed row of 16 B values. All six rows and 16 columns are read and computed
// even when mr and nr are smaller, so the packed panels must be padded to full size. Clipping
// affects only what is written to C.
__attribute__((target("avx2,fma"))) void micro_kernel_avx2(std::size_t kc, const float* pa,
                                                           const float* pb, float* c,
                                                           std::size_t ldc, std::size_t mr,
                                                           std::size_t nr, bool add,
                                                           const TileFinish* finish) {
    __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps();
    __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
    __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps();
    __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
    __m256 c40 = _mm256_setzero_ps(), c41 = _mm256_setzero_ps();
    __m256 c50 = _mm256_setzero_ps(), c51 = _mm256_setzero_ps();
    for (std::size_t p = 0; p < kc; ++p) {
        // Twelve accumulators, two B vectors and one broadcast take 15 of the 16 vector registers,
        // so the sums can stay in registers for the whole loop.
        const __m256 b0 = _mm256_loadu_ps(pb), b1 = _mm256_loadu_ps(pb + 8);
        __m256 a = _mm256_broadcast_ss(pa + 0);
        c00 = _mm256_fmadd_ps(a, b0, c00);
        c01 = _mm256_fmadd_ps(a, b1, c01);
        a = _mm256_broadcast_ss(pa + 1);
        c10 = _mm256_fmadd_ps(a, b0, c10);
        c11 = _mm256_fmadd_ps(a, b1, c11);
        a = _mm256_broadcast_ss(pa + 2);
        c20 = _mm256_fmadd_ps(a, b0, c20);
        c21 = _mm256_fmadd_ps(a, b1, c21);
        a = _mm256_broadcast_ss(pa + 3);
        c30 = _mm256_fmadd_ps(a, b0, c30);
        c31 = _mm256_fmadd_ps(a, b1, c31);
        a = _mm256_broadcast_ss(pa + 4);
        c40 = _mm256_fmadd_ps(a, b0, c40);
        c41 = _mm256_fmadd_ps(a, b1, c41);
        a = _mm256_broadcast_ss(pa + 5);
        c50 = _mm256_fmadd_ps(a, b0, c50);
        c51 = _mm256_fmadd_ps(a, b1, c51);
        pa += kMr;
        pb += kNr16;
    }
    const __m256 rows[kMr][2] = {{c00, c01}, {c10, c11}, {c20, c21},
                                 {c30, c31}, {c40, c41}, {c50, c51}};
    // A whole tile can be stored with full vectors. A smaller one must not take this path, since
    // the stores would write past its nr columns or mr rows in C.
    if (mr == kMr && nr == kNr16) {
        for (std::size_t i = 0; i < kMr; ++i) {
            float* ci = c + i * ldc;
            __m256 v0 = rows[i][0], v1 = rows[i][1];
            // C is loaded once, after the depth loop, so earlier blocks are added a single time
            // and before the bias and ReLU.
            if (add) {
                v0 = _mm256_add_ps(v0, _mm256_loadu_ps(ci));
                v1 = _mm256_add_ps(v1, _mm256_loadu_ps(ci + 8));
            }
            if (finish) {
                // Without ReLU a zero bias is skipped, because adding +0 would turn a stored -0
                // into +0. With ReLU the sign of zero does not survive anyway, so the test of the
                // value is not needed.
                if (finish->row_bias && (finish->relu || finish->row_bias[i] != 0.0f)) {
                    const __m256 b = _mm256_set1_ps(finish->row_bias[i]);
                    v0 = _mm256_add_ps(v0, b);
                    v1 = _mm256_add_ps(v1, b);
                }
                if (finish->relu) {
                    // max with zero second: NaN and -0 become +0, as v > 0 ? v : 0 does.
                    v0 = _mm256_max_ps(v0, _mm256_setzero_ps());
                    v1 = _mm256_max_ps(v1, _mm256_setzero_ps());
                }
            }
            _mm256_storeu_ps(ci, v0);
            _mm256_storeu_ps(ci + 8, v1);
        }
        return;
    }
    // An edge tile goes through a full-size buffer. With mr = 4 and nr = 5, all 96 values are
    // computed and stored here, but just 4 x 5 of them reach C.
    alignas(32) float tile[kMr][kNr16];
    for (std::size_t i = 0; i < kMr; ++i) {
        _mm256_store_ps(tile[i], rows[i][0]);
        _mm256_store_ps(tile[i] + 8, rows[i][1]);
    }
    for (std::size_t i = 0; i < mr; ++i) {
        float* ci = c + i * ldc;
        for (std::size_t j = 0; j < nr; ++j) {
            // Same order as the vector path: accumulate, then bias, then ReLU, so an element's
            // value does not depend on which path stored it.
            const float v = add ? ci[j] + tile[i][j] : tile[i][j];
            ci[j] = finish ? finish_value(v, i, *finish) : v;
        }
    }
}

namespace {

// The 12 x 32 tile computed for its first kRows rows only: a panel's last rows are often
// padding (64 output channels fill 5 1/3 panels), and multiplying zeros is wasted time. Each
// computed element sees the same sequence of operations whatever kRows is.
template <std::size_t kRows>
__attribute__((target("avx512f"))) inline void tile_avx512(std::size_t kc, const float* pa,
                                                           const float* pb, float* c,
                                                           std::size_t ldc, std::size_t mr,
                                                           std::size_t nr, bool add,
                                                           const TileFinish* finish) {
    // 24 accumulators at most, two rows of B and one broadcast fit the 32 vector registers.
    __m512 acc[kRows][2];
#pragma GCC unroll 12
    for (std::size_t i = 0; i < kRows; ++i) acc[i][0] = acc[i][1] = _mm512_setzero_ps();
    for (std::size_t p = 0; p < kc; ++p) {
        const __m512 b0 = _mm512_loadu_ps(pb), b1 = _mm512_loadu_ps(pb + 16);
#pragma GCC unroll 12
        for (std::size_t i = 0; i < kRows; ++i) {
            const __m512 a = _mm512_set1_ps(pa[i]);
            acc[i][0] = _mm512_fmadd_ps(a, b0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(a, b1, acc[i][1]);
        }
        // The panel stays 12 values deep per step whatever kRows is; the shorter variants skip the
        // remaining values instead of reading a narrower panel.
        pa += kMr512;
        pb += kNr32;
    }
    // The direct path needs mr to equal the computed row count. With kRows = 8 and mr = 7 the
    // eighth row must not reach C, so the tile goes through the buffer below.
    if (mr == kRows && nr == kNr32) {
#pragma GCC unroll 12
        for (std::size_t i = 0; i < kRows; ++i) {
            float* ci = c + i * ldc;
            __m512 v0 = acc[i][0], v1 = acc[i][1];
            if (add) {
                v0 = _mm512_add_ps(v0, _mm512_loadu_ps(ci));
                v1 = _mm512_add_ps(v1, _mm512_loadu_ps(ci + 16));
            }
            if (finish) {
                if (finish->row_bias && (finish->relu || finish->row_bias[i] != 0.0f)) {
                    const __m512 b = _mm512_set1_ps(finish->row_bias[i]);
                    v0 = _mm512_add_ps(v0, b);
                    v1 = _mm512_add_ps(v1, b);
                }
                if (finish->relu) {
                    // max with zero second: NaN and -0 become +0, as v > 0 ? v : 0 does. (The
                    // zero-masked form with every lane: the plain one starts from a register the
                    // compiler calls uninitialised.)
                    v0 = _mm512_maskz_max_ps(0xFFFF, v0, _mm512_setzero_ps());
                    v1 = _mm512_maskz_max_ps(0xFFFF, v1, _mm512_setzero_ps());
                }
            }
            _mm512_storeu_ps(ci, v0);
            _mm512_storeu_ps(ci + 16, v1);
        }
        return;
    }
    alignas(64) float tile[kRows][kNr32];
    for (std::size_t i = 0; i < kRows; ++i) {
        _mm512_store_ps(tile[i], acc[i][0]);
        _mm512_store_ps(tile[i] + 16, acc[i][1]);
    }
    // The buffer holds kRows rows, so mr must not exceed kRows; the choice of variant in
    // micro_kernel_avx512 ensures this for mr up to 12.
    for (std::size_t i = 0; i < mr; ++i) {
        float* ci = c + i * ldc;
        for (std::size_t j = 0; j < nr; ++j) {
            const float v = add ? ci[j] + tile[i][j] : tile[i][j];
            ci[j] = finish ? finish_value(v, i, *finish) : v;
        }
    }
}

}  // namespace

// Picks the smallest variant that covers mr rows. For 64 rows, five panels of 12 leave a last one
// with mr = 4, which runs the 4-row variant; mr = 5 runs the 8-row one and drops three rows when
// storing.
__attribute__((target("avx512f"))) void micro_kernel_avx512(std::size_t kc, const float* pa,
                                                            const float* pb, float* c,
                                                            std::size_t ldc, std::size_t mr,
                                                            std::size_t nr, bool add,
                                                            const TileFinish* finish) {
    if (mr <= 4)
        tile_avx512<4>(kc, pa, pb, c, ldc, mr, nr, add, finish);
    else if (mr <= 8)
        tile_avx512<8>(kc, pa, pb, c, ldc, mr, nr, add, finish);
    else
        tile_avx512<kMr512>(kc, pa, pb, c, ldc, mr, nr, add, finish);
}

}  // namespace veilmark::rt::ops::detail

// The AVX2 transforms of the Winograd convolution, eight blocks per vector, compiled for those
// instructions only; callers check the CPU first.
#include <immintrin.h>

#include <algorithm>

#include "runtime/ops/conv_winograd.h"

namespace veilmark::rt::ops::detail {

// Lane t of each vector holds block t, and the sums are those of the plain version in the same
// order. Each row needs 9 readable floats, as the second load starts one entry in.
__attribute__((target("avx2"))) void winograd_input8_avx2(const float* const* rows, float* dst,
                                                          std::size_t step) {
    __m256 e[4][4];
    {
        __m256 d[4][4];
        for (std::size_t i = 0; i < 4; ++i) {
            d[i][0] = _mm256_loadu_ps(rows[2 * i]);
            d[i][1] = _mm256_loadu_ps(rows[2 * i + 1]);
            // Loading one entry further on puts even[t + 1] in lane t, which is column 2t + 2 of
            // block t; the next line does the same for the odd columns.
            d[i][2] = _mm256_loadu_ps(rows[2 * i] + 1);
            d[i][3] = _mm256_loadu_ps(rows[2 * i + 1] + 1);
        }
        for (std::size_t c = 0; c < 4; ++c) {
            e[0][c] = _mm256_sub_ps(d[0][c], d[2][c]);
            e[1][c] = _mm256_add_ps(d[1][c], d[2][c]);
            e[2][c] = _mm256_sub_ps(d[2][c], d[1][c]);
            e[3][c] = _mm256_sub_ps(d[1][c], d[3][c]);
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // Each store writes eight floats, so `step` must be at least 8 or the positions would
        // overwrite one another.
        _mm256_storeu_ps(dst + (4 * i + 0) * step, _mm256_sub_ps(e[i][0], e[i][2]));
        _mm256_storeu_ps(dst + (4 * i + 1) * step, _mm256_add_ps(e[i][1], e[i][2]));
        _mm256_storeu_ps(dst + (4 * i + 2) * step, _mm256_sub_ps(e[i][2], e[i][1]));
        _mm256_storeu_ps(dst + (4 * i + 3) * step, _mm256_sub_ps(e[i][1], e[i][3]));
    }
}

__attribute__((target("avx2"))) void winograd_output8_avx2(const float* m, std::size_t step,
                                                           float bias, bool relu, float* row0,
                                                           float* row1, std::size_t cols) {
    __m256 r[2][4];
    for (std::size_t c = 0; c < 4; ++c) {
        // All eight blocks are loaded whatever `cols` says, so every position needs 8 readable
        // values, even where the plain version would stop early.
        const __m256 m0 = _mm256_loadu_ps(m + c * step), m1 = _mm256_loadu_ps(m + (4 + c) * step),
                     m2 = _mm256_loadu_ps(m + (8 + c) * step),
                     m3 = _mm256_loadu_ps(m + (12 + c) * step);
        r[0][c] = _mm256_add_ps(_mm256_add_ps(m0, m1), m2);
        r[1][c] = _mm256_sub_ps(_mm256_sub_ps(m1, m2), m3);
    }
    const __m256 b = _mm256_set1_ps(bias);
    for (std::size_t i = 0; i < 2; ++i) {
        float* row = i == 0 ? row0 : row1;
        if (!row) continue;
        // Same order of additions as the plain transform: bias last.
        __m256 y0 = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(r[i][0], r[i][1]), r[i][2]), b);
        __m256 y1 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(r[i][1], r[i][2]), r[i][3]), b);
        if (relu) {
            // max with zero second: NaN becomes +0, as v > 0 ? v : 0 does.
            y0 = _mm256_max_ps(y0, _mm256_setzero_ps());
            y1 = _mm256_max_ps(y1, _mm256_setzero_ps());
        }
        // Interleave the two columns of each block: blocks 0-3, then 4-7.
        const __m256 lo = _mm256_unpacklo_ps(y0, y1), hi = _mm256_unpackhi_ps(y0, y1);
        const __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20);
        const __m256 second = _mm256_permute2f128_ps(lo, hi, 0x31);
        if (cols >= 16) {
            _mm256_storeu_ps(row, first);
            _mm256_storeu_ps(row + 8, second);
        } else {
            // A partial row goes through a buffer so that exactly `cols` floats are written and
            // whatever follows in `row` is left alone.
            alignas(32) float tmp[16];
            _mm256_store_ps(tmp, first);
            _mm256_store_ps(tmp + 8, second);
            std::copy_n(tmp, cols, row);
        }
    }
}

}  // namespace veilmark::rt::ops::detail

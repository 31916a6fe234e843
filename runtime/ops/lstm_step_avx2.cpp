// The LSTM step for AVX2/FMA, compiled for those instructions only; lstm_step_kernel() checks
// the CPU first, so the binary still runs on processors without them.
#include <immintrin.h>

#include "runtime/ops/lstm_step.h"

namespace veilmark::rt::ops {
namespace {

constexpr std::size_t L = kLstmLanes;

// e^x for eight lanes: 2^n times a polynomial on [-ln2/2, ln2/2], about 1 ulp from the exact
// value; the gates take it five times per unit and step, which the scalar call cannot keep up
// with. NaN stays NaN. The range is clamped so 2^n stays a normal float: the gates only need
// "huge" and "tiny" at the ends, where 1 / (1 + e^x) is 0 or 1 to float precision anyway.
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x) {
    x = _mm256_min_ps(_mm256_set1_ps(88.0f), x);
    x = _mm256_max_ps(_mm256_set1_ps(-87.3365478515625f), x);
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i scale =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(scale));
}

__attribute__((target("avx2,fma"))) inline __m256 sigmoid8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

__attribute__((target("avx2,fma"))) inline __m256 tanh8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_sub_ps(
        one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(one, exp8(_mm256_add_ps(x, x)))));
}

// The cell update of block u of sequence b from its four gate sums, the reference's formulas.
__attribute__((target("avx2,fma"))) inline void cell8(const LstmStep& s, std::size_t b,
                                                      std::size_t u, __m256 gi, __m256 go,
                                                      __m256 gf, __m256 gc) {
    float* c = s.cell + b * s.cell_ld + u * L;
    const __m256 cj = _mm256_loadu_ps(c);
    if (s.peepholes) {
        const float* p = s.peepholes + u * 3 * L;
        gi = _mm256_add_ps(gi, _mm256_mul_ps(_mm256_loadu_ps(p), cj));
        gf = _mm256_add_ps(gf, _mm256_mul_ps(_mm256_loadu_ps(p + 2 * L), cj));
    }
    const __m256 cn =
        _mm256_add_ps(_mm256_mul_ps(sigmoid8(gf), cj), _mm256_mul_ps(sigmoid8(gi), tanh8(gc)));
    if (s.peepholes)
        go = _mm256_add_ps(go, _mm256_mul_ps(_mm256_loadu_ps(s.peepholes + u * 3 * L + L), cn));
    _mm256_storeu_ps(c, cn);
    const __m256 h = _mm256_mul_ps(sigmoid8(go), tanh8(cn));
    float* out = s.h_next + b * s.h_next_ld + u * L;
    if (u * L + L <= s.hidden) {
        _mm256_storeu_ps(out, h);
    } else {
        // The last block of a hidden size that is no multiple of 8: its state row ends early.
        const __m256i valid = _mm256_set1_epi32(static_cast<int>(s.hidden - u * L));
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        _mm256_maskstore_ps(out, _mm256_cmpgt_epi32(valid, lane), h);
    }
}

// Rows [b0, b0 + kRows) of blocks [u0, u0 + kBlocks): 4 * kRows * kBlocks accumulators that
// start from the input projection and add h[k] * R[., k] for k in order, so every element sees
// the same operations whatever tile it falls in: a sequence's result does not depend on the
// rest of its batch, nor on how threads split the units.
template <std::size_t kRows, std::size_t kBlocks>
__attribute__((target("avx2,fma"))) inline void tile(const LstmStep& s, std::size_t b0,
                                                     std::size_t u0) {
    const std::size_t H = s.hidden;
    __m256 acc[kRows][kBlocks][4];
    const float* h[kRows];
    const float* w[kBlocks];
    for (std::size_t r = 0; r < kRows; ++r) {
        h[r] = s.h_prev + (b0 + r) * s.h_ld;
        for (std::size_t nb = 0; nb < kBlocks; ++nb)
            for (std::size_t g = 0; g < 4; ++g)
                acc[r][nb][g] = _mm256_loadu_ps(s.gates + (b0 + r) * s.gates_ld +
                                                (u0 + nb) * kLstmBlockWidth + g * L);
    }
    for (std::size_t nb = 0; nb < kBlocks; ++nb)
        w[nb] = s.weights + (u0 + nb) * H * kLstmBlockWidth;
    for (std::size_t k = 0; k < H; ++k) {
        __m256 a[kRows];
#pragma GCC unroll 3
        for (std::size_t r = 0; r < kRows; ++r) a[r] = _mm256_broadcast_ss(h[r] + k);
#pragma GCC unroll 2
        for (std::size_t nb = 0; nb < kBlocks; ++nb)
#pragma GCC unroll 4
            for (std::size_t g = 0; g < 4; ++g) {
                const __m256 wv = _mm256_loadu_ps(w[nb] + k * kLstmBlockWidth + g * L);
#pragma GCC unroll 3
                for (std::size_t r = 0; r < kRows; ++r)
                    acc[r][nb][g] = _mm256_fmadd_ps(a[r], wv, acc[r][nb][g]);
            }
    }
#pragma GCC unroll 3
    for (std::size_t r = 0; r < kRows; ++r)
#pragma GCC unroll 2
        for (std::size_t nb = 0; nb < kBlocks; ++nb)
            cell8(s, b0 + r, u0 + nb, acc[r][nb][0], acc[r][nb][1], acc[r][nb][2], acc[r][nb][3]);
}

}  // namespace

__attribute__((target("avx2,fma"))) void lstm_step_avx2(const LstmStep& s, std::size_t block_begin,
                                                        std::size_t block_end) {
    const std::size_t B = s.batch;
    std::size_t u = block_begin;
    // A single sequence has only four accumulator chains per block: two blocks at once keep
    // the multiply-add units busy.
    if (B == 1)
        for (; u + 2 <= block_end; u += 2) tile<1, 2>(s, 0, u);
    for (; u < block_end; ++u) {
        std::size_t b = 0;
        // Three rows fill the 16 registers; four rows left go as two and two, not three and one.
        for (; B - b >= 3 && B - b != 4; b += 3) tile<3, 1>(s, b, u);
        for (; B - b >= 2; b += 2) tile<2, 1>(s, b, u);
        if (b < B) tile<1, 1>(s, b, u);
    }
}

}  // namespace veilmark::rt::ops

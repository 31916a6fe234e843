/*
 * Advances a batch of LSTM sequences by one time step, one block of units at a time, using
 * recurrent weights rearranged beforehand. Packing turns each gate's row into a column, so the
 * step walks the weights front to back while it adds up a block's gate sums. Those sums then
 * update the cell in place and give the new state. Each block reads the whole previous state, so
 * h_next must not share storage with h_prev, or later blocks would read new values.
 */
#include "runtime/ops/lstm_step.h"

#include <algorithm>
#include <cmath>

#include "runtime/ops/activation.h"
#include "runtime/ops/gemm.h"

namespace veilmark::rt::ops {
namespace {

// One exponential, as the tuned kernel computes it: the library tanh's extra accuracy is below
// the float rounding of the state here.
inline float gate_tanh(float x) {
    return 1.0f - 2.0f / (1.0f + std::exp(2.0f * x));
}

}  // namespace

void pack_lstm_recurrent(const float* r, std::size_t hidden, float* dst) {
    const std::size_t H = hidden, blocks = lstm_blocks(H);
    std::fill_n(dst, blocks * H * kLstmBlockWidth, 0.0f);
    for (std::size_t q = 0; q < 4 * H; ++q) {
        const std::size_t col = lstm_blocked_column(q, H);
        const std::size_t block = col / kLstmBlockWidth, lane = col % kLstmBlockWidth;
        // With H = 10, q = 19 is gate 1 of unit 9: column 41, so block 1, lane 9, and its values
        // start at 320 + 9.
        float* out = dst + block * H * kLstmBlockWidth + lane;
        for (std::size_t k = 0; k < H; ++k) out[k * kLstmBlockWidth] = r[q * H + k];
    }
}

void lstm_step_reference(const LstmStep& s, std::size_t block_begin, std::size_t block_end) {
    const std::size_t H = s.hidden;
    constexpr std::size_t L = kLstmLanes;
    for (std::size_t u = block_begin; u < block_end; ++u) {
        const float* w = s.weights + u * H * kLstmBlockWidth;
        const float* p = s.peepholes ? s.peepholes + u * 3 * L : nullptr;
        for (std::size_t b = 0; b < s.batch; ++b) {
            float sum[kLstmBlockWidth];
            std::copy_n(s.gates + b * s.gates_ld + u * kLstmBlockWidth, kLstmBlockWidth, sum);
            const float* h = s.h_prev + b * s.h_ld;
            for (std::size_t k = 0; k < H; ++k)
                for (std::size_t q = 0; q < kLstmBlockWidth; ++q)
                    sum[q] += h[k] * w[k * kLstmBlockWidth + q];
            float* c = s.cell + b * s.cell_ld + u * L;
            float* h_out = s.h_next + b * s.h_next_ld + u * L;
            for (std::size_t l = 0; l < L && u * L + l < H; ++l) {
                float gi = sum[l], go = sum[L + l], gf = sum[2 * L + l];
                const float gc = sum[3 * L + l];
                if (p) {
                    gi += p[l] * c[l];
                    gf += p[2 * L + l] * c[l];
                }
                // The input and forget peepholes look at the old cell, the output peephole at the
                // new one, so go can be completed only after cn is known.
                const float cn = sigmoid(gf) * c[l] + sigmoid(gi) * gate_tanh(gc);
                if (p) go += p[L + l] * cn;
                c[l] = cn;
                h_out[l] = sigmoid(go) * gate_tanh(cn);
            }
        }
    }
}

LstmStepFn lstm_step_kernel() {
    return detail::cpu_has_avx2_fma() ? lstm_step_avx2 : lstm_step_reference;
}

}  // namespace veilmark::rt::ops

#pragma once
// One time step of an LSTM direction for a batch of sequences: the recurrent product h R^T, the
// gate sums and the cell update in one pass, for a range of hidden units. The gate sums never
// leave registers, the previous state is read where the last step wrote it, and the weights are
// packed before the first step: nothing is copied or padded per step, whatever the batch size.

#include <cstddef>

namespace veilmark::rt::ops {

// Hidden units per block. A block's four gates (i, o, f, c) sit side by side, 32 columns, so the
// cell update of its units finds all its gate sums in one tile.
inline constexpr std::size_t kLstmLanes = 8;
inline constexpr std::size_t kLstmBlockWidth = 4 * kLstmLanes;

inline std::size_t lstm_blocks(std::size_t hidden) {
    return (hidden + kLstmLanes - 1) / kLstmLanes;
}

// Where gate sum q (gate q / H, unit q % H, the operator's order i, o, f, c) goes among the
// blocked columns; columns of units past H in the last block stay zero.
inline std::size_t lstm_blocked_column(std::size_t q, std::size_t hidden) {
    const std::size_t gate = q / hidden, unit = q % hidden;
    return unit / kLstmLanes * kLstmBlockWidth + gate * kLstmLanes + unit % kLstmLanes;
}

// R (4H x H, one row per gate sum) as the step reads it: block after block, in each block the
// H rows of k (the previous state's element), each with the block's 32 blocked columns.
// `dst` holds lstm_blocks(H) * H * 32 values.
void pack_lstm_recurrent(const float* r, std::size_t hidden, float* dst);

struct LstmStep {
    std::size_t hidden = 0, batch = 0;
    const float* weights = nullptr;  // pack_lstm_recurrent of the direction
    // The step's input projection with both biases, blocked columns; row b at b * gates_ld.
    const float* gates = nullptr;
    std::size_t gates_ld = 0;
    const float* h_prev = nullptr;  // previous state, row b at b * h_ld, H values
    std::size_t h_ld = 0;
    float* h_next = nullptr;  // new state, written for units below H only
    std::size_t h_next_ld = 0;
    float* cell = nullptr;  // cell state, updated in place, row b at b * cell_ld, blocked units
    std::size_t cell_ld = 0;
    // Peepholes or null: per block the 8 units of i, o and f (24 values), zero past H.
    const float* peepholes = nullptr;
};

// Units of blocks [block_begin, block_end) for every sequence of the batch. The plain kernel
// first; its tuned twin does the same operations in the same order, with a polynomial
// exponential and fused multiply-adds.
void lstm_step_reference(const LstmStep& s, std::size_t block_begin, std::size_t block_end);
void lstm_step_avx2(const LstmStep& s, std::size_t block_begin, std::size_t block_end);

using LstmStepFn = void (*)(const LstmStep&, std::size_t, std::size_t);
// The tuned kernel when the CPU has AVX2 and FMA, else the plain one.
LstmStepFn lstm_step_kernel();

}  // namespace veilmark::rt::ops

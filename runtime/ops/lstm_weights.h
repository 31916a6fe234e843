#pragma once
// An LSTM node's weights in the layouts its products read. Packing them costs about a tenth of
// a run over one line of text, and the OCR runs each recogniser's LSTM a few hundred times per
// screen, so weights borrowed from a loaded model are packed once and shared for as long as
// the model's data lives; weights in any other storage are packed for the one run.

#include <cstddef>
#include <memory>
#include <vector>

#include "runtime/ops/gemm.h"
#include "runtime/tensor.h"

namespace veilmark::rt::ops {

struct LstmWeights {
    // W of every direction as one right operand, its columns in the blocked order of
    // lstm_blocked_column, a direction's blocks after the other's.
    PackedRhs input;
    // The sum of both biases in the same column order; empty when the node has none.
    std::vector<float> bias;
    // pack_lstm_recurrent of each direction, one after the other.
    std::vector<float> recurrent;
};

// W [dirs, 4H, inputs], R [dirs, 4H, H] and B [dirs, 8H] (or null), shapes already checked.
std::shared_ptr<const LstmWeights> lstm_weights(const Tensor& w, const Tensor& r, const Tensor* b,
                                                std::size_t hidden, std::size_t dirs);

}  // namespace veilmark::rt::ops

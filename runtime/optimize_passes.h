#pragma once
// Load-time rewrites of a graph. Each keeps every result the same up to float rounding.

#include <expected>
#include <string>

#include "runtime/graph.h"

namespace veilmark::rt {

// Operators whose operands are all constants run once, here; their results become constants.
std::expected<void, std::string> fold_constants(Graph& graph);

// A BatchNormalization whose operand comes only from a Conv with constant weights is merged
// into that Conv's weights and bias.
void fold_batch_norm_into_conv(Graph& graph);

// A MaxPool whose operand comes only from a Conv, directly or through one activation (Relu,
// LeakyRelu, Sigmoid, Tanh, HardSigmoid, HardSwish) read by nothing else, becomes part of that
// Conv: the convolution's full-size result is never stored.
void fuse_conv_max_pool(Graph& graph);

// Runs the passes above in order.
std::expected<void, std::string> run_optimize_passes(Graph& graph);

}  // namespace veilmark::rt

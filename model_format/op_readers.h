/*
 * One list of name pairs drives everything here: it declares a reader for each pair, and
 * registry.cpp expands the same list into its lookup table, so declarations and table cannot drift
 * apart. The list puts no separator between pairs, so whatever macro is passed as X must supply
 * its own semicolon or comma. A new pair also needs a definition of its reader and a higher count
 * in the registry.cpp assertion.
 */
#pragma once
// The readers of the operator types that take attributes, one per type, and the one reader
// shared by every type without attributes.

#include "model_format/registry.h"

namespace veilmark::model {

// Takes the type rather than a node, so it cannot serve as an OperatorReader directly; read_plain
// in registry.cpp adapts it.
ReadOpResult read_op_without_attrs(rt::OperatorType type);

// clang-format off
#define VEILMARK_OP_READERS(X)                                                                     \
    X(arg_max, ArgMax) X(arg_min, ArgMin) X(average_pool, AveragePool)                             \
    X(batch_normalization, BatchNormalization) X(cast, Cast) X(cast_like, CastLike)                \
    X(concat, Concat) X(conv, Conv) X(conv_integer, ConvInteger)                                   \
    X(constant_of_shape, ConstantOfShape) X(conv_transpose, ConvTranspose)                         \
    X(dequantize_linear, DequantizeLinear) X(depth_to_space, DepthToSpace) X(einsum, Einsum)       \
    X(elu, Elu) X(eye_like, EyeLike) X(flatten, Flatten) X(gather, Gather)                         \
    X(gather_elements, GatherElements) X(gather_nd, GatherND) X(gelu, Gelu) X(gemm, Gemm)          \
    X(gru, GRU) X(hard_sigmoid, HardSigmoid) X(if, If)                                             \
    X(instance_normalization, InstanceNormalization) X(is_inf, IsInf)                              \
    X(layer_normalization, LayerNormalization) X(leaky_relu, LeakyRelu) X(log_softmax, LogSoftmax) \
    X(lstm, LSTM) X(max_pool, MaxPool) X(mod, Mod) X(non_max_suppression, NonMaxSuppression)       \
    X(one_hot, OneHot) X(pad, Pad) X(quantize_linear, QuantizeLinear) X(reduce_l2, ReduceL2)       \
    X(reduce_max, ReduceMax) X(reduce_mean, ReduceMean) X(reduce_min, ReduceMin)                   \
    X(reduce_prod, ReduceProd) X(reduce_sum, ReduceSum) X(reduce_sum_square, ReduceSumSquare)      \
    X(reshape, Reshape) X(resize, Resize) X(scatter_elements, ScatterElements)                     \
    X(scatter_nd, ScatterND) X(shape, Shape) X(softmax, Softmax) X(split, Split) X(top_k, TopK)    \
    X(transpose, Transpose) X(trilu, Trilu)
// clang-format on

#define VEILMARK_DECLARE_READER(snake, Type) \
    ReadOpResult read_##snake##_op(const fb::OperatorNode& node, const SubgraphLoader& loader);
// The pair (gather_nd, GatherND) declares read_gather_nd_op; Type is unused in this expansion.
// Pasting also lets the keyword in (if, If) become the valid name read_if_op. The list macro stays
// defined afterwards because registry.cpp expands it again.
VEILMARK_OP_READERS(VEILMARK_DECLARE_READER)
#undef VEILMARK_DECLARE_READER

}  // namespace veilmark::model

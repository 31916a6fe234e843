// Which kernel runs each operator type.
#include <array>

#include "runtime/ops/elementwise.h"
#include "runtime/ops/kernel.h"
#include "runtime/ops/layout.h"
#include "runtime/ops/nn.h"

namespace veilmark::rt::ops {
namespace {

// Evaluates the condition and runs just the chosen branch; the branch's result, error or outputs,
// is returned unchanged as the result of the If.
KernelResult if_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<IfSettings>();
    if (!s) return std::unexpected(std::string("If without its branches"));
    auto c = need_input(in, 0, "cond");
    if (!c) return std::unexpected(c.error());
    // Any shape holding one element passes, whether it has no axes or is {1, 1}. An empty
    // condition stops here, before element 0 is read below.
    if ((*c)->size() != 1)
        return std::unexpected("If condition " + shape_text((*c)->shape()) + " is not one value");
    // Running a branch is left to the context, which may not provide it; then the operator reports
    // an error instead of making the call.
    if (!ctx.run_subgraph) return std::unexpected(std::string("If cannot run its branch here"));
    return ctx.run_subgraph(read_ints(**c)[0] != 0 ? s->then_branch : s->else_branch);
}

// Ties one operator type to its function. build_table places entries by the value of the type, so
// their order in the list carries no meaning.
struct Entry {
    OperatorType type;
    KernelFn fn;
};

// Several types may share a function: the operator itself is an argument, as in if_kernel, so a
// shared kernel can see which one it serves. Dropout is listed with identity_kernel, the same
// function as Identity. A type left out of this list has no kernel, and find_kernel then returns
// null for it.
constexpr Entry kKernels[] = {
    {OperatorType::Abs, unary_kernel},
    {OperatorType::Neg, unary_kernel},
    {OperatorType::Sqrt, unary_kernel},
    {OperatorType::Exp, unary_kernel},
    {OperatorType::Log, unary_kernel},
    {OperatorType::Erf, unary_kernel},
    {OperatorType::Reciprocal, unary_kernel},
    {OperatorType::Relu, unary_kernel},
    {OperatorType::LeakyRelu, unary_kernel},
    {OperatorType::Elu, unary_kernel},
    {OperatorType::Sigmoid, unary_kernel},
    {OperatorType::Tanh, unary_kernel},
    {OperatorType::HardSigmoid, unary_kernel},
    {OperatorType::HardSwish, unary_kernel},
    {OperatorType::Clip, unary_kernel},
    {OperatorType::Gelu, unary_kernel},
    {OperatorType::Softplus, unary_kernel},
    {OperatorType::Floor, unary_kernel},
    {OperatorType::Ceil, unary_kernel},
    {OperatorType::Round, unary_kernel},
    {OperatorType::Sin, unary_kernel},
    {OperatorType::Cos, unary_kernel},
    {OperatorType::Tan, unary_kernel},
    {OperatorType::Asin, unary_kernel},
    {OperatorType::Acos, unary_kernel},
    {OperatorType::Atan, unary_kernel},
    {OperatorType::Sign, unary_kernel},
    {OperatorType::Add, binary_kernel},
    {OperatorType::Sub, binary_kernel},
    {OperatorType::Mul, binary_kernel},
    {OperatorType::Div, binary_kernel},
    {OperatorType::Pow, binary_kernel},
    {OperatorType::Equal, binary_kernel},
    {OperatorType::Less, binary_kernel},
    {OperatorType::Greater, binary_kernel},
    {OperatorType::LessOrEqual, binary_kernel},
    {OperatorType::GreaterOrEqual, binary_kernel},
    {OperatorType::Min, variadic_kernel},
    {OperatorType::Max, variadic_kernel},
    {OperatorType::Sum, variadic_kernel},
    {OperatorType::Mean, variadic_kernel},
    {OperatorType::Where, where_kernel},
    {OperatorType::Softmax, softmax_kernel},
    {OperatorType::LogSoftmax, softmax_kernel},
    {OperatorType::MatMul, matmul_kernel},
    {OperatorType::Gemm, gemm_kernel},
    {OperatorType::Conv, conv_kernel},
    {OperatorType::ConvTranspose, conv_transpose_kernel},
    {OperatorType::BatchNormalization, batch_norm_kernel},
    {OperatorType::InstanceNormalization, instance_norm_kernel},
    {OperatorType::LayerNormalization, layer_norm_kernel},
    {OperatorType::MaxPool, max_pool_kernel},
    {OperatorType::AveragePool, average_pool_kernel},
    {OperatorType::GlobalAveragePool, global_average_pool_kernel},
    {OperatorType::LSTM, lstm_kernel},
    {OperatorType::GRU, gru_kernel},
    {OperatorType::Transpose, transpose_kernel},
    {OperatorType::Reshape, reshape_kernel},
    {OperatorType::Flatten, flatten_kernel},
    {OperatorType::Concat, concat_kernel},
    {OperatorType::Split, split_kernel},
    {OperatorType::Slice, slice_kernel},
    {OperatorType::Squeeze, squeeze_kernel},
    {OperatorType::Unsqueeze, unsqueeze_kernel},
    {OperatorType::Shape, shape_kernel},
    {OperatorType::Gather, gather_kernel},
    {OperatorType::Cast, cast_kernel},
    {OperatorType::ConstantOfShape, constant_of_shape_kernel},
    {OperatorType::Expand, expand_kernel},
    {OperatorType::Range, range_kernel},
    {OperatorType::Identity, identity_kernel},
    {OperatorType::Dropout, identity_kernel},
    {OperatorType::Pad, pad_kernel},
    {OperatorType::Resize, resize_kernel},
    {OperatorType::ReduceMean, reduce_kernel},
    {OperatorType::ReduceSum, reduce_kernel},
    {OperatorType::ReduceMax, reduce_kernel},
    {OperatorType::ReduceMin, reduce_kernel},
    {OperatorType::ReduceProd, reduce_kernel},
    {OperatorType::ReduceL2, reduce_kernel},
    {OperatorType::ReduceSumSquare, reduce_kernel},
    {OperatorType::ArgMax, arg_reduce_kernel},
    {OperatorType::ArgMin, arg_reduce_kernel},
    {OperatorType::DepthToSpace, depth_to_space_kernel},
    {OperatorType::If, if_kernel},
};

// Spreads the list into an array indexed by type, so a lookup is one read and not a search. The
// braces set every slot to null first, which is what marks a type without an entry.
constexpr std::array<KernelFn, kOperatorTypeCount> build_table() {
    std::array<KernelFn, kOperatorTypeCount> t{};
    // If a type is listed twice the later entry wins without notice. A type whose value is
    // kOperatorTypeCount or more breaks the build, because an index out of range is not allowed in
    // a constant expression.
    for (const Entry& e : kKernels) t[static_cast<std::size_t>(e.type)] = e.fn;
    return t;
}
// Being constexpr, the table exists before any code runs and can't change, so threads can read it
// without a lock.
constexpr auto kTable = build_table();

}  // namespace

// Returns null both for a value beyond the table and for a type without an entry, so the caller
// must test the result before calling it.
KernelFn find_kernel(OperatorType type) {
    const auto i = static_cast<std::size_t>(type);
    // The index is unsigned, so a negative value would turn into a huge one and this single
    // comparison covers both ends.
    return i < kTable.size() ? kTable[i] : nullptr;
}

}  // namespace veilmark::rt::ops

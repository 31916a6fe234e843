/*
 * Declares tensor kernels that share one signature, taking the operator, its inputs and a context
 * and returning a KernelResult, so one function pointer type can refer to any of them. The shape
 * helper at the end stands apart: it needs only a shape, a spec and a flag, and reports failure as
 * a string in std::expected, so target shapes can be worked out without an operator or context.
 */
#pragma once
// Kernels that move, select or create elements without arithmetic, and the reductions.

#include "runtime/ops/kernel.h"

namespace veilmark::rt::ops {

KernelResult transpose_kernel(const Operator& op, Inputs in, KernelContext& ctx);
// By the rules stated at reshape_target, an input of 2x3x4 with spec {0, -1} becomes 2x12: the 0
// copies the leading 2, and the -1 takes the remaining 24 / 2 = 12 elements.
KernelResult reshape_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult flatten_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult squeeze_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult unsqueeze_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult identity_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult concat_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult split_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult slice_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult shape_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult gather_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult cast_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult constant_of_shape_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult expand_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult range_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult pad_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult depth_to_space_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult resize_kernel(const Operator& op, Inputs in, KernelContext& ctx);
// No parameter names the kind of reduction, so whatever distinguishes one from another has to
// arrive through op, in or ctx.
KernelResult reduce_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult arg_reduce_kernel(const Operator& op, Inputs in, KernelContext& ctx);

// The new shape of a Reshape: 0 copies the input's size unless `allow_zero`, -1 is inferred.
std::expected<Shape, std::string> reshape_target(const Shape& in,
                                                 std::span<const std::int64_t> spec,
                                                 bool allow_zero);

}  // namespace veilmark::rt::ops

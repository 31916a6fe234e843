#pragma once
// Pointwise kernels; the unary maths is shared with the executor's fused passes.

#include <cstddef>
#include <expected>
#include <string>

#include "runtime/ops/kernel.h"

namespace veilmark::rt::ops {

struct UnaryParams {
    float alpha = 0.0f;  // LeakyRelu/Elu slope, HardSigmoid alpha, Clip minimum
    float beta = 0.0f;   // HardSigmoid beta, Clip maximum
    bool tanh_gelu = false;
};

float unary_value(OperatorType type, float x, const UnaryParams& p);
std::expected<UnaryParams, std::string> unary_params(const Operator& op, Inputs in);
void apply_unary(OperatorType type, const UnaryParams& p, const float* src, float* dst,
                 std::size_t n, ThreadPool* pool);

KernelResult unary_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult binary_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult variadic_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult where_kernel(const Operator& op, Inputs in, KernelContext& ctx);

}  // namespace veilmark::rt::ops

/*
 * Declares the network kernels with one common signature, so a single function pointer type can
 * hold any of them. A kernel reads its operator's settings and input tensors, and gets the thread
 * pool and the fused activation through the context. Failures travel back in the result as text
 * instead of being thrown.
 */
#pragma once
// Kernels of the network operators (convolution, products, pooling, normalisation,
// recurrent layers) as the executor calls them.

#include <span>
#include <vector>

#include "runtime/ops/kernel.h"

namespace veilmark::rt::ops {

// Output size and padding of a sliding window over the spatial axes.
struct SpatialGeometry {
    // With input 7, kernel 3, stride 2, dilation 1 and one padded cell on each side, a window has
    // (7 + 2 - 3) / 2 + 1 = 4 positions.
    std::vector<std::size_t> strides, dilations, pad_begin, pad_end, out;
};
std::expected<SpatialGeometry, std::string> resolve_geometry(const Padding& padding,
                                                             const SizeList& strides,
                                                             const SizeList& dilations,
                                                             std::span<const std::size_t> in,
                                                             std::span<const std::size_t> kernel);

KernelResult conv_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult conv_transpose_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult matmul_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult gemm_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult max_pool_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult average_pool_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult global_average_pool_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult batch_norm_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult instance_norm_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult layer_norm_kernel(const Operator& op, Inputs in, KernelContext& ctx);
// Serves both Softmax and LogSoftmax; the operator's type decides which one is computed.
KernelResult softmax_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult lstm_kernel(const Operator& op, Inputs in, KernelContext& ctx);
KernelResult gru_kernel(const Operator& op, Inputs in, KernelContext& ctx);

}  // namespace veilmark::rt::ops

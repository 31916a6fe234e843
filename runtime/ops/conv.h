#pragma once
// Two-dimensional convolution (one-dimensional runs with a height of 1) and its transpose.

#include <cstddef>

#include "runtime/ops/activation.h"
#include "runtime/ops/pool.h"

namespace veilmark::rt {

class ThreadPool;

namespace ops {

struct Conv2dParams {
    std::size_t batch = 1, in_c = 0, in_h = 0, in_w = 0;
    std::size_t out_c = 0, k_h = 1, k_w = 1;
    std::size_t groups = 1;
    std::size_t stride_h = 1, stride_w = 1, dil_h = 1, dil_w = 1;
    std::size_t pad_top = 0, pad_left = 0;
    std::size_t out_h = 0, out_w = 0;
};

// y[n, oc, oh, ow] = act(bias[oc] + sum over the group's input channels and the kernel window).
// Weights are [out_c, in_c / groups, k_h, k_w]; bias may be null.
void conv2d_reference(const float* x, const float* w, const float* bias, float* y,
                      const Conv2dParams& p, const Activation& act);
// How an ungrouped or grouped convolution is computed: unfolded image tiles times the packed
// weights, the direct kernel (ungrouped only) or Winograd's transforms (ungrouped 3x3 with
// stride 1, undilated; others fall back to Best); Best picks by shape. Depthwise convolutions
// always take their own loop.
enum class ConvMethod { Best, Unfold, Direct, Winograd };
// The same result as the reference through one of the methods above.
void conv2d(const float* x, const float* w, const float* bias, float* y, const Conv2dParams& p,
            const Activation& act, ThreadPool* pool, ConvMethod method = ConvMethod::Best);
// The convolution with its activation, then the max pool `pool` over its output (pool.in_h and
// pool.in_w are p.out_h and p.out_w), then `after` on the pooled values: the same values as
// the three steps apart, without ever storing the convolution's output whole.
void conv2d_max_pool(const float* x, const float* w, const float* bias, float* y,
                     const Conv2dParams& p, const Activation& act, const PoolShape& pool,
                     const Activation& after, ThreadPool* threads,
                     ConvMethod method = ConvMethod::Best);

// Transposed convolution; weights are [in_c, out_c / groups, k_h, k_w] and the output size in
// p.out_h, p.out_w is already resolved. Every output starts at the bias (or 0).
void conv_transpose2d(const float* x, const float* w, const float* bias, float* y,
                      const Conv2dParams& p, const Activation& act, ThreadPool* pool);

}  // namespace ops
}  // namespace veilmark::rt

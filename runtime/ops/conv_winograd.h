#pragma once
// 3x3 convolutions with stride 1 as Winograd's F(2x2, 3x3): each 2x2 block of output pixels
// comes from a 4x4 block of input through 16 products per input and output channel instead
// of 36, the 16 products being 16 matrix products over the channels. Results agree with
// conv2d_reference up to rounding (the transforms add a few units in the last place).

#include <array>
#include <cstddef>

#include "runtime/ops/activation.h"
#include "runtime/ops/conv.h"
#include "runtime/ops/conv_direct.h"
#include "runtime/ops/gemm.h"

namespace veilmark::rt {

class ThreadPool;

namespace ops {

// Positions of the transformed 4x4 block.
inline constexpr std::size_t kWinogradPositions = 16;

// The weights transformed (G g G^T) and packed for the products: one [out_c x in_c] matrix per
// position.
struct WinogradWeights {
    std::array<PackedLhs, kWinogradPositions> u;
};
WinogradWeights pack_winograd_weights(const float* w, const Conv2dParams& p, ThreadPool* pool);

// True for the convolutions this computes (3x3, stride 1, no dilation, ungrouped) when it is
// faster than the direct kernel: enough input and output channels to fill the products.
bool winograd_suits(const Conv2dParams& p);

// The rectangle r of the output of one image x [in_c, in_h, in_w]; bias may be null.
void conv2d_winograd_rect(const float* x, const WinogradWeights& w, const float* bias,
                          const Conv2dParams& p, const OutputRect& r, const Activation& act);

namespace detail {

// The input transform (B^T d B) of 8 neighbouring blocks: block t reads input row i at columns
// 2t .. 2t + 3, given as the row's even and odd columns (rows[2 i] and rows[2 i + 1], index t
// and t + 1). Position k of the 8 blocks goes to dst + k * step.
void winograd_input8_generic(const float* const* rows, float* dst, std::size_t step);
void winograd_input8_avx2(const float* const* rows, float* dst, std::size_t step);

// The output transform (A^T m A) of 8 blocks of one output channel, position k at m + k * step,
// plus bias and ReLU when asked: two output rows of 16 columns, of which the first `cols` are
// stored and row1 only when not null.
void winograd_output8_generic(const float* m, std::size_t step, float bias, bool relu, float* row0,
                              float* row1, std::size_t cols);
void winograd_output8_avx2(const float* m, std::size_t step, float bias, bool relu, float* row0,
                           float* row1, std::size_t cols);

}  // namespace detail
}  // namespace ops
}  // namespace veilmark::rt

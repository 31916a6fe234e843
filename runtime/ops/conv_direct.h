#pragma once
// Direct convolution for narrow layers (few output channels or few taps): each output row is
// computed from padded copies of the input rows it reads, a few output channels and a stretch of
// the row at a time, with no unfolded image. Results agree with conv2d_reference up to rounding.

#include <cstddef>
#include <vector>

#include "runtime/ops/activation.h"
#include "runtime/ops/conv.h"

namespace veilmark::rt::ops {

// Where a computed block of one image's output goes: rows [r0, r1) and columns [c0, c1), output
// channel oc at dst + oc * channel_step + (row - r0) * row_step + (col - c0).
struct OutputRect {
    std::size_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    float* dst = nullptr;
    std::size_t row_step = 0, channel_step = 0;
};

// Output channels computed together: each input value loaded serves this many of them.
inline constexpr std::size_t kDirectOcBlock = 4;

// The weights of an ungrouped convolution in the order the direct kernels read them: blocks of
// kDirectOcBlock output channels, in each block tap after tap (input channel, kernel row, kernel
// column) the block's weights side by side, zero for channels past out_c.
struct DirectWeights {
    std::size_t taps = 0, blocks = 0;
    std::vector<float> data;
};
DirectWeights pack_direct_weights(const float* w, const Conv2dParams& p);

// True when the direct kernel beats unfolding and the packed product for this convolution: an
// ungrouped one whose unfolded image would be copied for only a few output channels.
bool direct_conv_suits(const Conv2dParams& p);

// The rectangle r of the output of one image x [in_c, in_h, in_w]; bias may be null.
void conv2d_direct_rect(const float* x, const DirectWeights& w, const float* bias,
                        const Conv2dParams& p, const OutputRect& r, const Activation& act);

namespace detail {

// The input of one output row: for each input channel and kernel row inside the image, the
// staged copy it reads and the row's index in the weights (input channel * k_h + kernel row);
// kernel column kx reads from rows[i] + offsets[kx] on, output column j at index j.
struct DirectRows {
    const float* const* rows = nullptr;
    const std::size_t* weight_rows = nullptr;
    std::size_t count = 0;
    const std::size_t* offsets = nullptr;
    std::size_t k_w = 0;
};

// Computes n columns of every output channel: out[oc][j] = bias[oc] + the sum over rows and
// kernel columns of weight * input, with ReLU when asked. Each input may be read up to
// kDirectOverhang values past n.
using DirectRowKernel = void (*)(const DirectRows& in, const DirectWeights& w, const float* bias,
                                 float* const* out, std::size_t out_c, std::size_t n, bool relu);
inline constexpr std::size_t kDirectOverhang = 24;
void direct_row_generic(const DirectRows& in, const DirectWeights& w, const float* bias,
                        float* const* out, std::size_t out_c, std::size_t n, bool relu);
void direct_row_avx2(const DirectRows& in, const DirectWeights& w, const float* bias,
                     float* const* out, std::size_t out_c, std::size_t n, bool relu);

// Copies of an input row for stride s: phase q holds input column (c + j) * s + q at index j,
// counted from the padded left edge, zero outside the row; `len` values per phase.
void stage_phases_generic(const float* row, std::size_t in_w, std::ptrdiff_t first,
                          std::size_t stride, std::size_t len, float* const* phases);
void stage_phases_avx2(const float* row, std::size_t in_w, std::ptrdiff_t first, std::size_t stride,
                       std::size_t len, float* const* phases);

}  // namespace detail
}  // namespace veilmark::rt::ops

#pragma once
// Pooling geometry and max pooling over part of a plane, shared by the pooling operators and the
// convolution that pools its own output. A max takes a NaN anywhere in its window and keeps the
// earlier of equal values; a window wholly in the padding gives -infinity.

#include <cstddef>
#include <expected>
#include <string>

#include "runtime/op_settings.h"
#include "runtime/tensor.h"

namespace veilmark::rt::ops {

// One or two spatial axes as rows and columns (one axis: a single row).
struct PoolShape {
    std::size_t planes = 0, in_h = 0, in_w = 0, out_h = 0, out_w = 0;
    std::size_t k_h = 1, k_w = 1, s_h = 1, s_w = 1, p_t = 0, p_l = 0, p_b = 0, p_r = 0;
    Shape out;
};
// `name` heads the error texts.
std::expected<PoolShape, std::string> pool_shape(const char* name, const Shape& xs,
                                                 const SizeList& kernel, const Padding& padding,
                                                 const SizeList& strides);

// Stored rows of one plane: row y0 + i, column x0 + j of the plane is data[i * ld + j].
struct PlaneView {
    const float* data = nullptr;
    std::size_t ld = 0, y0 = 0, x0 = 0;
};

// Max-pooled rows [py0, py1) and columns [px0, px1) of one plane into out (row step out_ld).
// The view must hold every cell inside the plane that those windows cover.
void max_pool_region(const PlaneView& src, const PoolShape& p, std::size_t py0, std::size_t py1,
                     std::size_t px0, std::size_t px1, float* out, std::size_t out_ld);

}  // namespace veilmark::rt::ops

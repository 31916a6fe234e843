#pragma once
// Tensor services the OCR pipeline calls directly, outside any model: padding, slicing,
// bilinear resampling, arg-max and polygon fill. They work on plain row-major float arrays.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace veilmark::rt {

class ThreadPool;

// A dense row-major float array; `data.size()` is the product of `shape`.
struct FloatArray {
    std::vector<std::size_t> shape;
    std::vector<float> data;
};

// Grows every axis by begin[i] elements before and end[i] after, filled with `value`.
std::expected<FloatArray, std::string> pad_constant(const FloatArray& in,
                                                    std::span<const std::size_t> begin,
                                                    std::span<const std::size_t> end, float value);

// Half-open index range of one axis.
struct AxisRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Keeps ranges[i] of axis i; axes beyond the list are kept whole.
std::expected<FloatArray, std::string> slice(const FloatArray& in,
                                             std::span<const AxisRange> ranges);

// Resamples the last two axes of an [N, C, H, W] array to out_h x out_w by bilinear
// interpolation with half-pixel sample positions (source = (x + 0.5) * in / out - 0.5, clamped
// to the edge pixels). Planes that already have that size are copied: the resample would give
// every finite value back unchanged.
std::expected<FloatArray, std::string> resize_bilinear(const FloatArray& in, std::size_t out_h,
                                                       std::size_t out_w,
                                                       ThreadPool* pool = nullptr);

// The same for one in_h x in_w plane written to the out_h x out_w values at `out`, for callers
// that own the destination (a tensor, a reused buffer).
void resize_bilinear_plane(const float* in, std::size_t in_h, std::size_t in_w, float* out,
                           std::size_t out_h, std::size_t out_w, ThreadPool* pool = nullptr);

// The index of the largest value along `axis` for every position of the other axes; the
// result has the input's shape without that axis. On equal maxima the highest index wins; a
// NaN counts as larger than every number, and among NaNs the lowest index wins.
struct IndexArray {
    std::vector<std::size_t> shape;
    std::vector<std::int64_t> data;
};
std::expected<IndexArray, std::string> argmax(const FloatArray& in, std::size_t axis,
                                              ThreadPool* pool = nullptr);
// The same rule over `n` values `stride` apart.
std::size_t argmax_strided(const float* values, std::size_t n, std::size_t stride);

struct IntPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Inside pixels of a polygon by the even-odd rule, over its half-open bounding box
// [min_x, max_x) x [min_y, max_y). Row r, column c of `inside` is pixel (min_x + c, min_y + r).
struct PolygonMask {
    std::int32_t min_x = 0;
    std::int32_t min_y = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> inside;
};
PolygonMask fill_polygon_even_odd(std::span<const IntPoint> polygon);

}  // namespace veilmark::rt

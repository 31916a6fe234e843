/*
 * Offers tensor operations on float arrays outside a graph: padding, slicing, bilinear resampling
 * and arg-max, plus filling a polygon into a pixel mask. The functions taking a FloatArray first
 * check that its shape matches its data, because the loops behind them index by shape without
 * bounds checks. Padding and slicing are the same box copy with the offset on opposite sides. The
 * raw-pointer variants check nothing, so their callers must guarantee the buffer sizes.
 */
#include "runtime/services.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "runtime/ops/resize.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt {
namespace {

// An empty shape counts as one element, a scalar, and a zero axis gives zero. The multiplication
// is checked so that a wrapped product cannot pass for a small size.
std::expected<std::size_t, std::string> count_elements(std::span<const std::size_t> shape) {
    std::uint64_t n = 1;
    for (std::size_t d : shape) {
        auto m = checked_mul(n, d);
        if (!m) return std::unexpected(std::string("tensor is too large"));
        n = *m;
    }
    return static_cast<std::size_t>(n);
}

// A shape of {2, 3} needs exactly 6 values; more are refused just like fewer.
std::expected<void, std::string> check_array(const FloatArray& a) {
    auto n = count_elements(a.shape);
    if (!n) return std::unexpected(n.error());
    if (*n != a.data.size())
        return std::unexpected((std::string("tensor holds ") + std::to_string(a.data.size()) +
                                std::string(" values but its shape needs ") + std::to_string(*n)));
    return {};
}

// Copies a box of `in` (per-axis offset and size) into a box of `out`, innermost axis as a run.
void copy_box(const float* in, std::span<const std::size_t> in_shape,
              std::span<const std::size_t> in_off, float* out,
              std::span<const std::size_t> out_shape, std::span<const std::size_t> out_off,
              std::span<const std::size_t> size) {
    const std::size_t rank = size.size();
    // A scalar has no innermost axis, and rank - 1 below would wrap around.
    if (rank == 0) {
        out[0] = in[0];
        return;
    }
    // The loop below copies a run before it tests any index, so an empty box has to leave here.
    for (std::size_t d : size)
        if (d == 0) return;
    std::vector<std::size_t> in_stride(rank, 1), out_stride(rank, 1);
    // Strides count elements in row-major order: shape {2, 3, 4} gives {12, 4, 1}.
    for (std::size_t i = rank - 1; i > 0; --i) {
        in_stride[i - 1] = in_stride[i] * in_shape[i];
        out_stride[i - 1] = out_stride[i] * out_shape[i];
    }
    std::vector<std::size_t> idx(rank, 0);
    const std::size_t run = size[rank - 1];
    for (;;) {
        std::size_t ip = 0, op = 0;
        for (std::size_t a = 0; a < rank; ++a) {
            ip += (idx[a] + in_off[a]) * in_stride[a];
            op += (idx[a] + out_off[a]) * out_stride[a];
        }
        std::copy_n(in + ip, run, out + op);
        // The index advances like an odometer. The run already covers the innermost axis, so
        // counting starts one axis further out; a full axis resets to 0 and carries outwards. A
        // carry past axis 0 ends the copy, which for rank 1 is right after the first run.
        std::size_t a = rank - 1;
        for (;;) {
            if (a == 0) return;
            --a;
            if (++idx[a] < size[a]) break;
            idx[a] = 0;
        }
    }
}

ops::ResizeParams bilinear_half_pixel() {
    ops::ResizeParams p;
    p.mode = ops::ResizeMode::Linear;
    p.coord = ops::CoordMode::HalfPixel;
    return p;
}

}  // namespace

// Shape {2, 3} with begin {1, 0} and end {0, 2} becomes {3, 5}: 15 elements are set to the pad
// value, then the 6 input values are copied over them from row 1, column 0.
std::expected<FloatArray, std::string> pad_constant(const FloatArray& in,
                                                    std::span<const std::size_t> begin,
                                                    std::span<const std::size_t> end, float value) {
    if (auto ok = check_array(in); !ok) return std::unexpected(ok.error());
    const std::size_t rank = in.shape.size();
    if (begin.size() != rank || end.size() != rank)
        return std::unexpected((std::string("pad amounts for ") +
                                std::to_string(std::max(begin.size(), end.size())) +
                                std::string(" axes given for a tensor of ") + std::to_string(rank) +
                                std::string(" axes")));
    FloatArray out;
    out.shape.resize(rank);
    for (std::size_t a = 0; a < rank; ++a) {
        auto s = checked_add(in.shape[a], begin[a]);
        if (s) s = checked_add(*s, end[a]);
        if (!s) return std::unexpected(std::string("padded tensor is too large"));
        out.shape[a] = *s;
    }
    auto n = count_elements(out.shape);
    if (!n) return std::unexpected(n.error());
    out.data.assign(*n, value);
    std::vector<std::size_t> zero(rank, 0);
    copy_box(in.data.data(), in.shape, zero, out.data.data(), out.shape, begin, in.shape);
    return out;
}

// Ranges are half-open and apply to the leading axes; axes without a range are kept whole. On
// shape {4, 5}, the single range 1..3 gives {2, 5}. A range with equal ends is valid and gives an
// empty result.
std::expected<FloatArray, std::string> slice(const FloatArray& in,
                                             std::span<const AxisRange> ranges) {
    if (auto ok = check_array(in); !ok) return std::unexpected(ok.error());
    const std::size_t rank = in.shape.size();
    if (ranges.size() > rank)
        return std::unexpected((std::string("slice of ") + std::to_string(ranges.size()) +
                                std::string(" axes given for a tensor of ") + std::to_string(rank) +
                                std::string(" axes")));
    std::vector<std::size_t> off(rank, 0), size = in.shape, zero(rank, 0);
    for (std::size_t a = 0; a < ranges.size(); ++a) {
        if (ranges[a].start > ranges[a].end || ranges[a].end > in.shape[a])
            return std::unexpected((std::string("slice ") + std::to_string(ranges[a].start) +
                                    std::string("..") + std::to_string(ranges[a].end) +
                                    std::string(" is outside axis ") + std::to_string(a) +
                                    std::string(" of size ") + std::to_string(in.shape[a])));
        off[a] = ranges[a].start;
        size[a] = ranges[a].end - ranges[a].start;
    }
    FloatArray out;
    out.shape = size;
    // The count cannot fail here: no axis is longer than in the input, whose own count has already
    // passed.
    out.data.resize(*count_elements(size));
    copy_box(in.data.data(), in.shape, off, out.data.data(), out.shape, zero, size);
    return out;
}

// Works on the last two axes; the first two are multiplied together into a number of independent
// planes.
std::expected<FloatArray, std::string> resize_bilinear(const FloatArray& in, std::size_t out_h,
                                                       std::size_t out_w, ThreadPool* pool) {
    if (auto ok = check_array(in); !ok) return std::unexpected(ok.error());
    if (in.shape.size() != 4)
        return std::unexpected((std::string("resampling needs a 4-axis tensor, got ") +
                                std::to_string(in.shape.size()) + std::string(" axes")));
    FloatArray out;
    out.shape = {in.shape[0], in.shape[1], out_h, out_w};
    auto n = count_elements(out.shape);
    if (!n) return std::unexpected(n.error());
    // An empty source is an error only when output pixels are wanted, as there would be nothing to
    // sample.
    if (*n > 0 && (in.shape[2] == 0 || in.shape[3] == 0))
        return std::unexpected(std::string("cannot resample an empty image"));
    if (in.shape[2] == out_h && in.shape[3] == out_w) {
        out.data = in.data;
        return out;
    }
    out.data.resize(*n);
    ops::resize_planes(in.data.data(), in.shape[0] * in.shape[1], in.shape[2], in.shape[3],
                       out.data.data(), out_h, out_w, bilinear_half_pixel(), pool);
    return out;
}

// Here in must hold in_h * in_w values and out room for out_h * out_w, row after row without gaps.
// Equal sizes are copied without resampling.
void resize_bilinear_plane(const float* in, std::size_t in_h, std::size_t in_w, float* out,
                           std::size_t out_h, std::size_t out_w, ThreadPool* pool) {
    if (in_h == out_h && in_w == out_w) {
        std::copy_n(in, in_h * in_w, out);
        return;
    }
    ops::resize_planes(in, 1, in_h, in_w, out, out_h, out_w, bilinear_half_pixel(), pool);
}

// Ties go to the last position: {1, 3, 3} gives 2. For {1, NaN, 5} the NaN at 1 becomes the best
// and the next step stops there. With n of 0 or 1 the result is 0 and nothing is read.
std::size_t argmax_strided(const float* values, std::size_t n, std::size_t stride) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const float v = values[i * stride], b = values[best * stride];
        if (std::isnan(b)) break;  // the first NaN wins outright
        if (std::isnan(v) || v >= b) best = i;
    }
    return best;
}

std::expected<IndexArray, std::string> argmax(const FloatArray& in, std::size_t axis,
                                              ThreadPool* pool) {
    if (auto ok = check_array(in); !ok) return std::unexpected(ok.error());
    if (axis >= in.shape.size())
        return std::unexpected((std::string("arg-max axis ") + std::to_string(axis) +
                                std::string(" is outside a tensor of ") +
                                std::to_string(in.shape.size()) + std::string(" axes")));
    const std::size_t n = in.shape[axis];
    if (n == 0) return std::unexpected(std::string("arg-max over an empty axis"));
    // Axes before the chosen one multiply into outer, those after it into inner, which is also the
    // distance between neighbours along the axis.
    std::size_t outer = 1, inner = 1;
    for (std::size_t a = 0; a < axis; ++a) outer *= in.shape[a];
    for (std::size_t a = axis + 1; a < in.shape.size(); ++a) inner *= in.shape[a];
    IndexArray out;
    out.shape = in.shape;
    out.shape.erase(out.shape.begin() + static_cast<std::ptrdiff_t>(axis));
    out.data.resize(outer * inner);
    auto body = [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            // With shape {2, 21, 4} and axis 1, inner is 4 and position 6 splits into o = 1 and i
            // = 2, so the scan starts at 1 * 21 * 4 + 2 = 86 and steps by 4. An empty inner means
            // no positions at all, so the division by zero is not reached.
            const std::size_t o = p / inner, i = p % inner;
            out.data[p] = static_cast<std::int64_t>(
                argmax_strided(in.data.data() + o * n * inner + i, n, inner));
        }
    };
    // Small inputs stay on the calling thread. Each position scans n values, so the second
    // argument shrinks as n grows: 21 gives 3120, and anything above 65536 still gives 1. Ranges
    // can share out.data because each position is written by one range only.
    if (pool && outer * inner * n > 65536) {
        pool->parallel_ranges(outer * inner, std::max<std::size_t>(1, 65536 / n), body);
    } else {
        body(0, outer * inner);
    }
    return out;
}

// Scans row by row, collecting where the border crosses each row and filling between pairs of
// crossings. The mask covers the bounding box, with min_x and min_y giving its place. The polygon
// closes itself, its last point joining the first.
PolygonMask fill_polygon_even_odd(std::span<const IntPoint> polygon) {
    PolygonMask mask;
    if (polygon.empty()) return mask;
    std::int64_t min_x = polygon[0].x, max_x = min_x, min_y = polygon[0].y, max_y = min_y;
    for (const IntPoint& p : polygon) {
        min_x = std::min<std::int64_t>(min_x, p.x);
        max_x = std::max<std::int64_t>(max_x, p.x);
        min_y = std::min<std::int64_t>(min_y, p.y);
        max_y = std::max<std::int64_t>(max_y, p.y);
    }
    mask.min_x = static_cast<std::int32_t>(min_x);
    mask.min_y = static_cast<std::int32_t>(min_y);
    // The right and bottom borders are exclusive: x from 0 to 4 gives width 4, columns 0 to 3. A
    // polygon without width or height yields an empty mask.
    mask.width = static_cast<std::size_t>(max_x - min_x);
    mask.height = static_cast<std::size_t>(max_y - min_y);
    mask.inside.assign(mask.width * mask.height, 0);
    if (mask.inside.empty()) return mask;

    std::vector<std::int64_t> crossings;
    for (std::size_t r = 0; r < mask.height; ++r) {
        const std::int64_t y = min_y + static_cast<std::int64_t>(r);
        crossings.clear();
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            IntPoint a = polygon[i], b = polygon[(i + 1) % polygon.size()];
            // Horizontal edges would divide by zero below, and the edges next to them already
            // supply the crossings.
            if (a.y == b.y) continue;
            if (a.y > b.y) std::swap(a, b);
            // The upper end of an edge counts and the lower one does not, so a point joining two
            // edges that both run downwards is crossed once, not twice.
            if (y < a.y || y >= b.y) continue;
            // Exact integer position rounded up, so a pixel whose left edge the border passes is
            // in.
            const std::int64_t num = (y - a.y) * (static_cast<std::int64_t>(b.x) - a.x);
            const std::int64_t den = static_cast<std::int64_t>(b.y) - a.y;
            // Division truncates towards zero, which already rounds a negative quotient up, so
            // only positive ones need the extra step: 3 / 2 becomes 2, while -3 / 2 stays -1.
            std::int64_t q = num / den;
            if (num % den != 0 && num > 0) ++q;
            crossings.push_back(a.x + q);
        }
        std::sort(crossings.begin(), crossings.end());
        std::uint8_t* row = mask.inside.data() + r * mask.width;
        // A pixel is in when an odd number of crossings lie at or left of it: toggle at each one.
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Clamping to the bounding box keeps x - min_x within the row.
            const std::int64_t from = std::clamp(crossings[k], min_x, max_x);
            const std::int64_t to = std::clamp(crossings[k + 1], min_x, max_x);
            for (std::int64_t x = from; x < to; ++x) row[x - min_x] = 1;
        }
        if (crossings.size() % 2 == 1) {
            const std::int64_t from = std::clamp(crossings.back(), min_x, max_x);
            for (std::int64_t x = from; x < max_x; ++x) row[x - min_x] = 1;
        }
    }
    return mask;
}

}  // namespace veilmark::rt

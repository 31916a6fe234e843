/*
 * Resamples images by working out, once per axis, which two source positions feed each output
 * position and with what weights. source_coord maps an output index back to the source, and taps
 * turns that into index pairs, using nearest_index in nearest mode. resize_planes then blends four
 * source values per output pixel from the two tables. Nearest mode uses the same loop with weights
 * 1 and 0. The tables are read-only while output rows of all planes are shared among threads.
 */
#include "runtime/ops/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// Source coordinate of output index x; arithmetic in 32-bit floats as the models were trained.
float source_coord(std::size_t x, std::size_t in, std::size_t out, float scale, CoordMode mode) {
    const float xf = static_cast<float>(x);
    switch (mode) {
        case CoordMode::Asymmetric:
            return xf / scale;
        case CoordMode::AlignCorners:
            // A single output would divide by zero, so it takes the first source cell. For in = 3
            // and out = 5, index 3 maps to 3 * 2 / 4 = 1.5.
            return out == 1 ? 0.0f : xf * static_cast<float>(in - 1) / static_cast<float>(out - 1);
        case CoordMode::PytorchHalfPixel:
            return out == 1 ? 0.0f : (xf + 0.5f) / scale - 0.5f;
        case CoordMode::HalfPixel:
            break;
    }
    return (xf + 0.5f) / scale - 0.5f;
}

// The modes differ on ties: for c = 1.5, Floor and RoundPreferFloor give 1, Ceil and
// RoundPreferCeil give 2. The clamp brings coordinates outside the source, such as -0.25 floored
// to -1, back to the edge cell.
std::size_t nearest_index(float c, std::size_t in, NearestMode mode) {
    float r;
    switch (mode) {
        case NearestMode::Floor:
            r = std::floor(c);
            break;
        case NearestMode::Ceil:
            r = std::ceil(c);
            break;
        case NearestMode::RoundPreferCeil:
            r = std::floor(c + 0.5f);
            break;
        case NearestMode::RoundPreferFloor:
        default:
            r = std::ceil(c - 0.5f);
            break;
    }
    const auto i = floor_to<std::int64_t>(r);
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(in) - 1));
}

struct Tap {
    std::size_t i0, i1;
    float w0, w1;
};

std::vector<Tap> taps(std::size_t in, std::size_t out, float scale, const ResizeParams& p) {
    // A scale given by the caller is used as it is, even if it differs slightly from out / in.
    if (scale <= 0.0f) scale = static_cast<float>(out) / static_cast<float>(in);
    std::vector<Tap> t(out);
    for (std::size_t x = 0; x < out; ++x) {
        const float c = source_coord(x, in, out, scale, p.coord);
        if (p.mode == ResizeMode::Nearest) {
            const std::size_t i = nearest_index(c, in, p.nearest);
            t[x] = {i, i, 1.0f, 0.0f};
            continue;
        }
        // Clamping before the split repeats the edge cell outside the source. With in = 4, c =
        // 2.75 gives cells 2 and 3 with weights 0.25 and 0.75; c = 3 gives cell 3 twice.
        const float cc = std::clamp(c, 0.0f, static_cast<float>(in - 1));
        const std::size_t i0 = static_cast<std::size_t>(floor_to<std::int64_t>(cc));
        const std::size_t i1 = std::min(i0 + 1, in - 1);
        const float f = cc - static_cast<float>(i0);
        t[x] = {i0, i1, 1.0f - f, f};
    }
    return t;
}

}  // namespace

void resize_planes(const float* in, std::size_t planes, std::size_t ih, std::size_t iw, float* out,
                   std::size_t oh, std::size_t ow, const ResizeParams& params, ThreadPool* pool) {
    if (planes == 0 || oh == 0 || ow == 0) return;
    // Without source cells `in - 1` would wrap in taps, so the output is zeroed here.
    if (ih == 0 || iw == 0) {
        std::fill(out, out + planes * oh * ow, 0.0f);
        return;
    }
    const std::vector<Tap> ty = taps(ih, oh, params.scale_h, params);
    const std::vector<Tap> tx = taps(iw, ow, params.scale_w, params);
    auto rows = [&](std::size_t begin, std::size_t end) {
        std::vector<float> a(ow), b(ow);
        for (std::size_t r = begin; r < end; ++r) {
            const std::size_t plane = r / oh, y = r % oh;
            const float* src = in + plane * ih * iw;
            const Tap& v = ty[y];
            const float* s0 = src + v.i0 * iw;
            const float* s1 = src + v.i1 * iw;
            float* dst = out + r * ow;
            for (std::size_t x = 0; x < ow; ++x) {
                const Tap& h = tx[x];
                const float top = s0[h.i0] * h.w0 + s0[h.i1] * h.w1;
                const float bottom = s1[h.i0] * h.w0 + s1[h.i1] * h.w1;
                dst[x] = top * v.w0 + bottom * v.w1;
            }
        }
    };
    const std::size_t total = planes * oh;
    // Small outputs stay on the calling thread. ow is not 0 here, so the division holds; ow = 256
    // gives 64 rows per task.
    if (pool && total * ow > 16384) {
        pool->parallel_ranges(total, std::max<std::size_t>(1, 16384 / ow), rows);
    } else {
        rows(0, total);
    }
}

}  // namespace veilmark::rt::ops

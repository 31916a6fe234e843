/*
 * Turns rotated word boxes into corners, then into float bounds, then into integer rectangles,
 * each step built on the one before; polygons are already integer and take a separate path.
 */
#include "ocr_engine/text_items.h"

#include <algorithm>

#include "base/numeric.h"

namespace veilmark::ocr_engine {

std::array<PointF, 4> box_corners(const OrientedBox& box) {
    const float hw = box.width * 0.5f;
    const float hh = box.height * 0.5f;
    // The up-vector turned a quarter: for up (0, 1) it is (-1, 0), so centre (10, 20), width 8 and
    // height 4 give (6, 18) as first corner.
    const float rx = -box.up_y;
    const float ry = box.up_x;
    // Each coordinate is evaluated as (c +/- hw*r) -/+ hh*u, in that order, in floats.
    return {{
        {box.cx + hw * rx - hh * box.up_x, box.cy + hw * ry - hh * box.up_y},
        {box.cx - hw * rx - hh * box.up_x, box.cy - hw * ry - hh * box.up_y},
        {box.cx - hw * rx + hh * box.up_x, box.cy - hw * ry + hh * box.up_y},
        {box.cx + hw * rx + hh * box.up_x, box.cy + hw * ry + hh * box.up_y},
    }};
}

RectF bounding_rect(const OrientedBox& box) {
    const auto c = box_corners(box);
    // Seeded from a real corner, as zeros would pull the origin into the bounds.
    RectF r{c[0].x, c[0].y, c[0].x, c[0].y};
    for (int i = 1; i < 4; ++i) {
        r.left = std::min(r.left, c[i].x);
        r.top = std::min(r.top, c[i].y);
        r.right = std::max(r.right, c[i].x);
        r.bottom = std::max(r.bottom, c[i].y);
    }
    return r;
}

// Has no notion of an empty rectangle: a default one stretches the result to the origin.
RectF unite(const RectF& a, const RectF& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Edges 2.7 and 9.2 become 2 and 10.
EdgeRect covering_rect(const RectF& r) {
    return {trunc_to<std::int32_t>(r.left), trunc_to<std::int32_t>(r.top),
            ceil_to<std::int32_t>(r.right), ceil_to<std::int32_t>(r.bottom)};
}

EdgeRect word_rect(const OrientedBox& box) {
    return covering_rect(bounding_rect(box));
}

EdgeRect polygon_bounds(std::span<const PointI> polygon) {
    // The seed below reads the first point, so an empty list must leave here.
    if (polygon.empty()) return {};
    EdgeRect r{polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y};
    for (const PointI& p : polygon) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    // Right and bottom are the largest coordinates themselves, so a single point gives zero width
    // and height.
    return r;
}

}  // namespace veilmark::ocr_engine

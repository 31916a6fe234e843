#pragma once
// Geometry of the engine's records that several stages share: the corners and bounding
// rectangles of word boxes and the integer rectangles made from them.

#include <array>
#include <span>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// Axis-aligned rectangle in floats.
struct RectF {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    friend bool operator==(const RectF&, const RectF&) = default;
};

// The four corners of a word box in single precision, with r = (-up.y, up.x):
// c + hw*r - hh*u, c - hw*r - hh*u, c - hw*r + hh*u, c + hw*r + hh*u. For an axis-aligned box
// that is top-left, top-right, bottom-right, bottom-left. The order decides ties between
// corners of equal x wherever corners are sorted.
std::array<PointF, 4> box_corners(const OrientedBox& box);

// Smallest and largest corner x and y.
RectF bounding_rect(const OrientedBox& box);

// The union of two float rectangles.
RectF unite(const RectF& a, const RectF& b);

// The integer rectangle that covers a float rectangle: left and top truncated, right and bottom
// rounded up, saturating, NaN as 0.
EdgeRect covering_rect(const RectF& r);

// covering_rect(bounding_rect(box)).
EdgeRect word_rect(const OrientedBox& box);

// Smallest and largest x and y of the points; an empty list gives the zero rectangle.
EdgeRect polygon_bounds(std::span<const PointI> polygon);

}  // namespace veilmark::ocr_engine

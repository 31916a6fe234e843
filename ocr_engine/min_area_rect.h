#pragma once
// Smallest rotated rectangle around a convex hull.

#include <span>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// Rotating calipers over the hull's edges in hull order. The axis-aligned bounding box (up-vector
// (0, 1)) is the first candidate and an edge replaces the best only with a strictly smaller
// area, so ties keep the earlier candidate. An empty hull gives a zero box.
OrientedBox min_area_rect(std::span<const PointF> hull);

}  // namespace veilmark::ocr_engine

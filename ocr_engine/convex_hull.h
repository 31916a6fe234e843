#pragma once
// Convex hull of a simplified outline.

#include <span>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// Graham scan. The pivot is the point with the greatest y, then the smallest x; the others are
// ordered by (x - pivot.x) / distance, then by distance. The hull runs clockwise on the screen
// from the pivot, without collinear points.
std::vector<PointF> convex_hull(std::span<const PointF> points);

}  // namespace veilmark::ocr_engine

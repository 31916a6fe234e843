#pragma once
// Simplification of a traced outline before a box is fitted to it.

#include <span>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// Douglas-Peucker simplification of the open polyline `points`: keeps the first point, and the
// last one when `with_last` is set, and splits recursively at the farthest inner point (the later
// one on a tie) while that lies more than `tolerance` from the chord.
std::vector<PointF> simplify_polyline(std::span<const PointF> points, float tolerance,
                                      bool with_last);

// Simplifies a closed outline: the first point is appended again, the polyline simplified, and
// the repeated first point dropped. An outline within `tolerance` of its first point becomes
// that one point.
std::vector<PointF> simplify_closed_outline(std::span<const PointF> outline, float tolerance);

}  // namespace veilmark::ocr_engine

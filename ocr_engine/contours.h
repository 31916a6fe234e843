#pragma once
// Outer borders of the text regions of a mask, traced by border following with
// 8-connectivity.

#include <cstdint>
#include <span>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// Border points in mask coordinates (x = column, y = row).
using Contour = std::vector<PointI>;

// Traces the outer border of every region of `mask` (width x height bytes, row-major, non-zero
// = text). Contours come in the order their start cells are met by a row-major scan; the start of
// an outer border is the leftmost cell of the region's top row. A mask shorter than
// width x height gives no contours.
std::vector<Contour> trace_contours(std::span<const std::uint8_t> mask, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace veilmark::ocr_engine

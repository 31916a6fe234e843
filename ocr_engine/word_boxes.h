#pragma once
// From the text-probability map to word boxes: the text mask and one rotated box per traced
// region.

#include <cstdint>
#include <span>
#include <vector>

#include "ocr_engine/contours.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

inline constexpr float kWordBoxMargin = 3.0f;
inline constexpr float kOutlineTolerance = 2.0f;

// 1 where the probability is strictly greater than `threshold`, else 0 (NaN is background).
std::vector<std::uint8_t> text_mask(std::span<const float> probabilities, float threshold);

// One box per contour, in contour order: simplified outline, convex hull, minimum-area
// rectangle, grown by `margin` on every side; boxes with width x height below `min_box_area`
// are dropped.
std::vector<OrientedBox> word_boxes_from_contours(std::span<const Contour> contours, float margin,
                                                  float min_box_area);

// Mask, contours and boxes of a width x height probability map (row-major).
std::vector<OrientedBox> word_boxes_from_probability_map(std::span<const float> probabilities,
                                                         std::uint32_t width, std::uint32_t height,
                                                         float threshold, float min_box_area);

}  // namespace veilmark::ocr_engine

#pragma once
// Layout analysis: from the unordered word boxes of one pass to text lines in reading order,
// grouped into blocks that follow a column downwards.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

inline constexpr std::size_t kMaxSeparators = 80;
inline constexpr float kSeparatorOverlapThreshold = 0.5f;

// The sizes and area that the separator search is started with.
struct SeparatorParams {
    EdgeRect boundary;
    std::vector<EdgeRect> obstacles;  // word rectangles ordered by centre
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
};

// Word gaps of lines chained without separators give the minimum width (3 x the upper median
// gap, 30 without gaps); the word in the middle of the detection order gives the minimum height.
SeparatorParams separator_params(std::span<const OrientedBox> words);

// Up to kMaxSeparators separators, in the order found.
std::expected<std::vector<EdgeRect>, std::string> find_separators(
    std::span<const OrientedBox> words);

// Mid-lines of separators: the vertical one from (mx, top) to (mx, bottom) and the horizontal one
// from (left, my) to (right, my), with integer halves.
LineSegment vertical_mid_line(const EdgeRect& r);
LineSegment horizontal_mid_line(const EdgeRect& r);

// Regroups lines sorted top to bottom: each block follows its last joined line downwards while
// the next line overlaps it horizontally and no horizontal mid-line lies between their centres.
std::vector<TextLine> group_lines_into_blocks(std::vector<TextLine> lines,
                                              std::span<const LineSegment> horizontal_mid_lines);

// Words in detection order to text lines in their final order. Errors only report broken
// internal invariants (which malformed boxes, e.g. NaN coordinates, could otherwise reach).
std::expected<std::vector<TextLine>, std::string> analyze_layout(
    std::span<const OrientedBox> words);

}  // namespace veilmark::ocr_engine

#pragma once
// Chaining word boxes into left-to-right text lines, and the orderings of the layout stage.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// A side of a word box: two of its corners. Corners are ordered by x (stably, from the corner
// order of box_corners, under the IEEE total order); the first two are the left edge and the last
// two the right edge.
struct BoxEdge {
    float mid_x = 0.0f;
    float y_min = 0.0f;
    float y_max = 0.0f;
};
BoxEdge left_edge(const OrientedBox& box);
BoxEdge right_edge(const OrientedBox& box);

// True when segment p->q and segment a->b meet, end points included; parallel segments never
// cross.
bool segments_cross(PointF p, PointF q, PointF a, PointF b);

// Chains the words into lines: each line starts with the remaining word of smallest truncated
// left edge and repeatedly takes the qualifying word whose truncated centre x is smallest. Every
// word ends up in exactly one line; lines come in the order they were started.
std::vector<TextLine> build_text_lines(std::span<const OrientedBox> words,
                                       std::span<const LineSegment> separators);

// The same chaining by testing every unused word for every step: quadratic, for any geometry.
// build_text_lines narrows the search by height and must always agree with it.
std::vector<TextLine> build_text_lines_by_scan(std::span<const OrientedBox> words,
                                               std::span<const LineSegment> separators);

// The stable orderings. Keys are truncated to integers (saturating, NaN as 0), so items whose
// keys differ only in fractions keep their input order.
void sort_words_by_left(std::vector<OrientedBox>& words);
// Fails with the invariant's text when a line is empty.
std::expected<void, std::string> sort_lines_by_mid_y(std::vector<TextLine>& lines);
void sort_rects_by_centre(std::vector<EdgeRect>& rects);
void sort_line_records_by_index(std::vector<LineRecognition>& records);
void sort_spacings(std::vector<std::int32_t>& gaps);

}  // namespace veilmark::ocr_engine

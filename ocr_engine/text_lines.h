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

// A chained line only promises that each word overlaps its neighbour in height by a few pixels.
// Recognition scales the line's whole height to the model's, so one word that reaches far above
// or below the others (an avatar circle or badge the detector took for a word, a cell of the next
// row, the upper half of a two-line cell) shrinks every letter of the line. These cut such a line
// where its words stop sharing one band. Heights are measured upright: a word's thickness across
// its own box, centred on its centre.
//
// The line's text height: the tallest word height that words of nearly the same height (within
// `kTextHeightSpread` of it, downwards) share over at least `kTextLengthShare` of the line's
// length, so that a few narrow blobs cannot set it; when no height is shared that widely, the
// height half of the line's length reaches. Words without a finite, non-negative size are left
// out; 0 when no word is left.
inline constexpr float kTextHeightSpread = 1.25f;
inline constexpr float kTextLengthShare = 1.0f / 3.0f;
float line_text_height(std::span<const OrientedBox> words);

// A band this much taller than the text still reads as well as a single word. Generated tables
// whose rows start with an avatar or hold two-line cells read best cut from 1.3 down; looser
// limits keep letters shrunk, and no ordinary row was cut at 1.25 once heights were measured
// upright.
inline constexpr float kMaxBandHeightRatio = 1.3f;

// Cuts the line, left to right, into runs of neighbouring words whose common band (smallest top
// to largest bottom) stays within `max_ratio` times the line's text height. A word taller than
// that stands alone. A line that needs no cut comes back whole; words keep their order and every
// word lands in exactly one run.
std::vector<TextLine> split_line_by_height(TextLine line, float max_ratio = kMaxBandHeightRatio);

// The stable orderings. Keys are truncated to integers (saturating, NaN as 0), so items whose
// keys differ only in fractions keep their input order.
void sort_words_by_left(std::vector<OrientedBox>& words);
// Fails with the invariant's text when a line is empty.
std::expected<void, std::string> sort_lines_by_mid_y(std::vector<TextLine>& lines);
void sort_rects_by_centre(std::vector<EdgeRect>& rects);
void sort_line_records_by_index(std::vector<LineRecognition>& records);
void sort_spacings(std::vector<std::int32_t>& gaps);

}  // namespace veilmark::ocr_engine

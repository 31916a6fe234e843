#pragma once
// When a line read a second time adds nothing to the lines already kept: the two passes and
// neighbouring tiles read the same text more than once.

#include <span>

#include "base/pixel_rect.h"
#include "core/ocr/ocr_line.h"

namespace veilmark {

// Two line boxes that show the same line: their IoU is above `duplicate_iou`, or they share a
// text row (half the smaller height) and their horizontal extents overlap by more than it.
bool is_duplicate_box(const PixelRect& kept, const PixelRect& line, double duplicate_iou);

// A line adds nothing when the centre of every character it shows lies in the box of one of the
// kept lines, apart from leader dots and colons: readings can cut one row into lines
// differently, a label and its field as one line once and as two the other time, which no box
// overlap recognises.
bool repeats_kept_lines(const OcrLine& line, std::span<const OcrLine> kept);

// Either of the two above against any kept line.
bool duplicates_kept_lines(const OcrLine& line, std::span<const OcrLine> kept,
                           double duplicate_iou);

}  // namespace veilmark

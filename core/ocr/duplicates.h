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

// The line's box is a duplicate of the box of any kept line. Only the boxes count: a shorter
// reading on the same row, or a part of a long line read on its own, is kept, since it may
// read a value right that the kept line misread.
bool duplicates_kept_lines(const OcrLine& line, std::span<const OcrLine> kept,
                           double duplicate_iou);

}  // namespace veilmark

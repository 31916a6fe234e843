#pragma once
// The orderings of the OCR pass: lines into reading order and character widths for the space
// filter. Both go through the program's one stable sort, which also survives the reading-order
// comparison contradicting itself.

#include <vector>

#include "core/ocr/ocr_line.h"

namespace veilmark {

// Tops at most this far apart belong to one row of text.
inline constexpr double kReadingOrderRowTolerance = 6.0;

// Reading order: tops more than 6 px apart order by top, otherwise the lines share a row and
// order by left edge. Not transitive on staircases of lines; still returns every line once.
void sort_ocr_lines(std::vector<OcrLine>& lines);

// Ascending.
void sort_f64_values(std::vector<double>& values);

}  // namespace veilmark

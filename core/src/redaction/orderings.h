#pragma once
// The orderings later steps rely on: matches of a line, OCR lines of an image, rows of the
// session mapping and character widths. All are stable and all go through the program's one
// stable sort, which also survives the reading-order comparison contradicting itself.

#include <vector>

#include "ocr/ocr_line.h"
#include "redaction/detector_match.h"
#include "redaction/pseudonyms.h"

namespace veilmark {

// By start, then the more severe match first; ties keep the order they were found in
// (detectors in registry order, each detector's spans in its own order).
void sort_detector_matches(std::vector<DetectorMatch>& matches);

// Reading order: tops more than 6 px apart order by top, otherwise the lines share a row and
// order by left edge. Not transitive on staircases of lines; still returns every line once.
void sort_ocr_lines(std::vector<OcrLine>& lines);

// By the bytes of the label, a proper prefix first; numbers inside labels are not numbers.
void sort_session_rows(std::vector<const SessionEntry*>& rows);

// Ascending.
void sort_f64_values(std::vector<double>& values);

// Tops at most this far apart belong to one row of text.
inline constexpr double kReadingOrderRowTolerance = 6.0;

}  // namespace veilmark

#pragma once
// The OCR of a whole image: a first pass, a second pass on a 2x enlargement of narrow images,
// the merge of both and the reading order. A page too tall or too wide for the detector's input
// is read in tiles within each pass.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/rgb_image.h"
#include "core/ocr/ocr_line.h"
#include "core/ocr/service.h"
#include "ocr_engine/pipeline.h"

namespace veilmark {

// All lines in reading order, or the error text of the pass that failed; nothing partial.
std::expected<OcrResult, std::string> run_two_pass_ocr(const ocr_engine::OcrPipeline& pipeline,
                                                       const RgbImage& image);

// The first pass's lines followed by every second-pass line that duplicates no line kept so
// far (by box overlap, by sharing a text row with a strong horizontal overlap, or by showing
// only characters that lie in kept lines' boxes).
std::vector<OcrLine> merge_ocr_passes(std::vector<OcrLine> first, std::vector<OcrLine> second,
                                      double duplicate_iou);

}  // namespace veilmark

#pragma once
// The stages that mend what the recogniser misread in a line, in their order: the dash runs
// first, so that the underscores see the gaps the page shows, and the look-alikes last, on the
// words the page stages leave.

#include <vector>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// `chars` are one recognised line in reading order with their page rectangles, `line` the
// bounds of its polygon.
void mend_from_page(const GreyInput& grey, const EdgeRect& line, std::vector<EngineChar>& chars);

}  // namespace veilmark::ocr_engine

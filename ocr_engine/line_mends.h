#pragma once
// The stages that look at a recognised line's page again and mend what the recogniser misread,
// in their order: the dash runs first, so that the underscores see the gaps the page shows.

#include <vector>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// `chars` are one recognised line in reading order with their page rectangles, `line` the
// bounds of its polygon.
void mend_from_page(const GreyInput& grey, const EdgeRect& line, std::vector<EngineChar>& chars);

}  // namespace veilmark::ocr_engine

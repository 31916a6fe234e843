/*
 * Hands one line's characters through four stages in place, so each starts from the previous one's
 * result; the last needs no page pixels.
 */
#include "ocr_engine/line_mends.h"

#include "ocr_engine/dash_runs.h"
#include "ocr_engine/lookalikes.h"
#include "ocr_engine/underscores.h"
#include "ocr_engine/word_ink.h"

namespace veilmark::ocr_engine {

void mend_from_page(const GreyInput& grey, const EdgeRect& line, std::vector<EngineChar>& chars) {
    recount_dash_runs(grey, line, chars);
    restore_underscores(grey, line, chars);
    fit_words_to_ink(grey, line, chars);
    settle_lookalikes(chars);
}

}  // namespace veilmark::ocr_engine

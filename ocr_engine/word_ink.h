#pragma once
// A recogniser may drop a word's first or last letter ("jana52@…" read "ana52@…"), or end a
// character's box short of its glyph, and a value's region then leaves drawn pixels in the
// clear. The letters of a word are drawn closer together than the words, so the ink that runs on
// from a word's outer character, with no blank as wide as a space in between, is that word's.

#include <vector>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// As shares of the line's letter width: a blank run of columns kWordGap wide parts two words,
// and a word's box stops kKeepGap short of its neighbour's, so that the space between them is
// still wide enough to be kept when the line is assembled.
inline constexpr float kWordGap = 0.35f;
inline constexpr float kKeepGap = 0.75f;
// As shares of the line's height (its characters' rows): the band in which a column's ink
// counts, clear of the tips of the lines above and below.
inline constexpr float kWordBandTop = 0.25f;
inline constexpr float kWordBandBottom = 0.75f;

// `chars` are one recognised line in reading order with their page rectangles, `line` the
// bounds of its polygon. The first character of each word after a space reaches left, and the
// last before a space reaches right, over the ink that runs on from it. Text and the number of
// characters do not change.
void fit_words_to_ink(const GreyInput& grey, const EdgeRect& line, std::vector<EngineChar>& chars);

}  // namespace veilmark::ocr_engine

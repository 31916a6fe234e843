#pragma once
// A recogniser often reads an underscore between two words as a space: "sk_live_4ecc..." comes
// out "sk live 4ecc...", and the key is no longer one value. A space has no ink, and the page
// shows the underscore's stroke under the gap, so such a space is an underscore again.

#include <vector>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// As shares of the line's height (its characters' rows): an underscore's stroke is at most
// kUnderscoreThickness thick and lies at least kUnderscoreTop from the top, and at most
// kUnderscoreBelow under the rows, where a terminal's font draws it. Just below begin the next
// line's letters, whose top bars look the same but go on into a stem at once: the page must be
// bare for kUnderscoreBareBelow under the stroke.
inline constexpr float kUnderscoreThickness = 0.2f;
inline constexpr float kUnderscoreTop = 0.7f;
inline constexpr float kUnderscoreBelow = 0.1f;
inline constexpr float kUnderscoreBareBelow = 0.03f;
// As shares of the line's character width: an underscore is at least kMinUnderscore long and at
// most kMaxUnderscore.
inline constexpr float kMinUnderscore = 0.5f;
inline constexpr float kMaxUnderscore = 1.6f;

// `chars` are one recognised line in reading order with their page rectangles, `line` the
// bounds of its polygon. A gap of one or two spaces between two characters becomes one "_" where
// the page shows a low level stroke in the gap, with nothing over or under it, that ends before
// the middles of the characters on either side: an underline runs on under them and stays a
// space.
void restore_underscores(const GreyInput& grey, const EdgeRect& line,
                         std::vector<EngineChar>& chars);

}  // namespace veilmark::ocr_engine

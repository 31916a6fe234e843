#pragma once
// The detection map fades out over thin marks, so runs of dashes, underscores, equals signs and
// leader dots at the ends of a line are often left outside its boxes: "-----BEGIN EC PRIVATE
// KEY-----" is then read "---BEGIN EC PRIVATE KEY-" and the key block is never recognised. These
// stretch a line's outer boxes over such marks where the page shows them.

#include <cstdint>
#include <optional>
#include <span>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/text_items.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// All as shares of the box's height. Marks are thin when the ink beside the box spans at most
// kThinMarkHeight of it from top to bottom; anything taller (a letter, an icon, an avatar, a change
// of background) is the detector's business and ends the search. Marks end where the ink pauses
// for more than kMaxMarkGap, less than a space between words. A run that goes on past
// kMaxMarkRun is a rule drawn across the page, not text, and is left out whole.
inline constexpr float kThinMarkHeight = 0.34f;
inline constexpr float kMaxMarkGap = 0.35f;
inline constexpr float kMaxMarkRun = 4.0f;
// Boxes of text reach a little past its ink; a stretched end does the same.
inline constexpr float kMarkMargin = 0.125f;

enum class Side : std::uint8_t { Left, Right };

// The x of the box's new edge on `side` when thin marks follow on from it in the page, or none.
// `box` is the box's axis-aligned rectangle in page pixels.
std::optional<float> thin_marks_edge(const GreyInput& grey, const RectF& box, Side side);

// Stretches the first box of every line leftwards and the last rightwards over thin marks. Only
// upright boxes are stretched: screenshots do not slant.
void extend_line_ends(const GreyInput& grey, std::span<TextLine> lines);

}  // namespace veilmark::ocr_engine

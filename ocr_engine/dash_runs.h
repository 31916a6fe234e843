#pragma once
// A recogniser reads a run of dashes by its look, and the look of a run hardly changes with its
// length: "-----END" comes out "---END", and in fonts that join dashes into one bar "-----" comes
// out "-". A key's "-----BEGIN" boundary read so is never matched. The page still shows the run,
// so it is counted again from its ink: each separate stroke across the middle of the line is one
// dash, and a bar of joined dashes is as many dashes as character widths fit along it.

#include <cstdint>
#include <vector>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// As shares of the line's height: a dash's stroke is at most kDashThickness thick, and its middle
// lies between kDashBandTop and kDashBandBottom from the top of the line's characters.
inline constexpr float kDashThickness = 0.2f;
inline constexpr float kDashBandTop = 0.3f;
inline constexpr float kDashBandBottom = 0.675f;
// Ink in the line's top and bottom tenth is left out: it is often the next line's.
inline constexpr float kLineMargin = 0.1f;
// As shares of the line's character width (the median width of its letters): a stroke shorter
// than kMinDash is a speck, and one of kJoinedBar or more is several dashes joined. A single
// dash is about half a character wide, so a bar that long cannot be one.
inline constexpr float kMinDash = 0.2f;
inline constexpr float kJoinedBar = 1.6f;
// A dash is at least twice as long as it is thick, and at least kMinDashPixels long: a full stop
// may come out two pixels wide and one thick.
inline constexpr std::int32_t kMinDashAspect = 2;
inline constexpr std::int32_t kMinDashPixels = 3;

// `chars` are one recognised line in reading order with their page rectangles, `line` the
// bounds of the line's polygon. Every run of dashes whose count the page contradicts is
// replaced by the page's count, spread evenly over the strokes; all else stays as it is.
void recount_dash_runs(const GreyInput& grey, const EdgeRect& line, std::vector<EngineChar>& chars);

}  // namespace veilmark::ocr_engine

#pragma once
// A recogniser reads look-alikes for one another: "O" for "0", "l" for "1" or "I", "w" for "W".
// In running text the line's own letters decide, but some values allow only some characters or
// carry a check digit, and one such misreading hides the whole value from the detectors. Where
// a word's shape says which of the look-alikes it must hold, the word is mended.

#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// `chars` are one recognised line in reading order; only characters change, never their
// number or rectangles. In turn:
// - a UUID's or a MAC address's shape holds hex digits only, so "l" and "I" there are "1" and
//   "O" is "0";
// - a run of ten or more capitals and digits with a few lower-case "l"s among them is all
//   capitals: those are "I"s, the same stroke in most interface fonts;
// - a run shaped like an IBAN whose check fails takes the one reading, among those that change
//   its look-alikes, that makes the check hold: first the characters its shape forbids (a
//   letter among the check digits, a lower-case letter), then as few more as hold, at most
//   two. Two readings that hold with as few changes leave it as it was.
void settle_lookalikes(std::vector<EngineChar>& chars);

}  // namespace veilmark::ocr_engine

#pragma once
// The redaction planner: recognised lines of one screenshot in, proposed regions out. Private
// key blocks are joined first so a whole key becomes one value; every other line is scanned by
// the profile's detectors, filtered through the allowlists and the severity dominance rule, and
// each kept match becomes one padded region with a session pseudonym.

#include <cstddef>
#include <string>
#include <vector>

#include "base/pixel_rect.h"
#include "core/detection/profiles.h"
#include "core/detection/registry.h"
#include "core/ocr/ocr_line.h"
#include "core/redaction/detector_match.h"
#include "core/redaction/pseudonyms.h"
#include "core/redaction/region.h"

namespace veilmark {

// Pixels added on every side of a planned region before it is rounded outward.
inline constexpr double kRegionPadding = 3.0;

struct Analyzer {
    DetectorRegistry registry;
    double padding = kRegionPadding;
};

// The analyzer of one scan: every built-in detector, the user's allowlist entries (lower-cased
// here) and the private-range switch of `profile`, with the standard padding.
Analyzer build_analyzer(const Profile& profile, const std::vector<std::string>& user_allowlist);

// Plans the regions of `lines` (in reading order). Never fails; new values get labels in
// `pseudonyms`. Regions come line by line, within a line in match order.
std::vector<RedactionRegion> analyze_text(const Analyzer& analyzer,
                                          const std::vector<OcrLine>& lines, const Profile& profile,
                                          PseudonymMap& pseudonyms);

// Lines of PEM private-key blocks: for every line, the index of its block's text in `texts`, or
// kNoBlock. A line in two blocks belongs to the one found later.
struct PrivateKeyBlocks {
    static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
    std::vector<std::string> texts;
    std::vector<std::size_t> block_of_line;
};
PrivateKeyBlocks join_private_key_blocks(const std::vector<OcrLine>& lines);

// The kept matches of one line, filtered by both allowlists and by dominance, in match order.
std::vector<DetectorMatch> scan_text(const Analyzer& analyzer, const Profile& profile,
                                     std::string_view text);

// Grows a rectangle by `padding` on every side and rounds it outward to whole pixels.
PixelRect pad_and_round(const PixelRect& r, double padding);

// The padded box of the characters [start, end) of `line`, or of the whole line when those
// characters have no usable box.
PixelRect span_rect(const OcrLine& line, std::size_t start, std::size_t end, double padding);

}  // namespace veilmark

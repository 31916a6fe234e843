#pragma once
// The redaction planner: recognised lines of one screenshot in, proposed regions out. Private
// key blocks are joined first so a whole key becomes one value; every other line is scanned by
// the profile's detectors, filtered through the allowlists and the severity dominance rule, and
// each kept match becomes one padded region with a session pseudonym.

#include <cstddef>
#include <expected>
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

// A line that could not be searched, by its index in the lines planned, and why. Anything may
// hide in such a line, so a plan with one is incomplete.
struct LineFailure {
    std::size_t line = 0;
    std::string reason;
};

struct LineAnalysis {
    std::vector<RedactionRegion> regions;
    std::vector<LineFailure> failed_lines;  // in line order, at most one per line
};

// Plans the regions of `lines` (in reading order); new values get labels in `pseudonyms`.
// Regions come line by line, within a line in match order. A line that cannot be searched
// gives no regions and one failure; every other line is still planned.
LineAnalysis analyze_lines(const Analyzer& analyzer, const std::vector<OcrLine>& lines,
                           const Profile& profile, PseudonymMap& pseudonyms);

// "Detection failed on line 3: <reason>", lines counted from 1; further failed lines follow
// with their reasons, the first few of them only. Expects at least one failure.
std::string describe_line_failures(const std::vector<LineFailure>& failures);

// The regions of analyze_lines without its failures, for a caller that has no way to tell
// anyone about a failed line; such a caller presents an incomplete plan as complete.
std::vector<RedactionRegion> analyze_text(const Analyzer& analyzer,
                                          const std::vector<OcrLine>& lines, const Profile& profile,
                                          PseudonymMap& pseudonyms);

// Lines of PEM private-key blocks: for every line, the index of its block's text in `texts`, or
// kNoBlock. A line in two blocks belongs to the one found later. A line whose boundary test
// failed in the engine joins no block and is listed in `failed_lines`.
struct PrivateKeyBlocks {
    static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
    std::vector<std::string> texts;
    std::vector<std::size_t> block_of_line;
    std::vector<LineFailure> failed_lines;
};
PrivateKeyBlocks join_private_key_blocks(const std::vector<OcrLine>& lines);

// The kept matches of one line, filtered by both allowlists and by dominance, in match order;
// or why the line could not be searched.
std::expected<std::vector<DetectorMatch>, std::string> scan_text(const Analyzer& analyzer,
                                                                 const Profile& profile,
                                                                 std::string_view text);

// For each match, whether a strictly more severe match contains it (starts at or before it and
// ends at or after it): the other's region redacts it already. Equal severity never dominates,
// so an e-mail address keeps its host-name match too.
std::vector<bool> find_dominated(const std::vector<DetectorMatch>& matches);

// Grows a rectangle by `padding` on every side and rounds it outward to whole pixels.
PixelRect pad_and_round(const PixelRect& r, double padding);

// The padded box of the characters [start, end) of `line`, or of the whole line when those
// characters have no usable box.
PixelRect span_rect(const OcrLine& line, std::size_t start, std::size_t end, double padding);

}  // namespace veilmark

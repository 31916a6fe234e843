#pragma once
// The detection engine's own answer for one line: the spans of the profile's detectors that
// survive the user allowlist and the built-in allowlist, before the planner's dominance rule
// and ordering.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/detector.h"
#include "core/detection/profiles.h"
#include "core/detection/registry.h"

namespace veilmark {

// The longest line the detectors search, in bytes. A line the OCR reads is at most a few
// thousand characters: one text row across the widest image a pass takes. At this length the
// detectors' longest repetitions (a host name or UNC path made of one line's worth of parts)
// still fit the engine's limits and a search needs a few megabytes; a longer line comes from
// elsewhere and is refused before any search.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// The reason a line longer than kMaxLineBytes fails with.
std::string line_too_long_text();

// The most matches the detectors may keep in one line. A text row shows a few hundred values
// at most; many more is a line built to swell the plan (every match becomes a region of a
// few hundred bytes that the page must list and draw), which fails instead.
inline constexpr std::size_t kMaxMatchesPerLine = 100'000;

struct KeptSpan {
    const Detector* detector = nullptr;  // borrowed from the registry
    Span span;
};

struct SelectedDetector {
    const Detector* detector = nullptr;
    const RegexDetector* regex = nullptr;  // the same object when it is a RegexDetector
};

// The registry's detectors whose ids are in `detector_ids`, in registry order; borrowed.
std::vector<SelectedDetector> select_detectors(const DetectorRegistry& registry,
                                               const StringSet& detector_ids);

// Detectors in the given order, each one's spans in span order, minus allowlisted values; or
// why the line could not be searched (then nothing of it counts as checked).
std::expected<std::vector<KeptSpan>, std::string> find_kept_spans(
    const DetectorRegistry& registry, const std::vector<SelectedDetector>& selected,
    std::string_view line);

}  // namespace veilmark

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

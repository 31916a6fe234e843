#pragma once
// Shared helpers of the detection tests: one registry for the whole binary and span lookups by
// detector kind.

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/registry.h"

namespace veilmark::testing {

inline const DetectorRegistry& shared_registry() {
    static const DetectorRegistry registry = build_builtin_detectors(Allowlist{});
    return registry;
}

inline const Detector& detector_of(DetectorKind kind) {
    for (const auto& detector : shared_registry().detectors) {
        if (detector->kind() == kind) return *detector;
    }
    std::abort();
}

// The texts of the spans that `kind`'s detector returns for `line`; a failed search answers its
// error text alone, which no expected list holds.
inline std::vector<std::string> span_texts(DetectorKind kind, std::string_view line) {
    const SpanResult spans = detector_of(kind).detect(line);
    if (!spans) return {"search failed: " + spans.error()};
    std::vector<std::string> texts;
    for (const Span& span : *spans) {
        texts.emplace_back(line.substr(span.start, span.end - span.start));
    }
    return texts;
}

inline std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace veilmark::testing

#include "core/detection/scan.h"

#include <string>

namespace veilmark {

std::vector<SelectedDetector> select_detectors(const DetectorRegistry& registry,
                                               const StringSet& detector_ids) {
    std::vector<SelectedDetector> selected;
    for (const auto& detector : registry.detectors) {
        if (!detector_ids.contains(detector->id())) continue;
        selected.push_back({detector.get(), dynamic_cast<const RegexDetector*>(detector.get())});
    }
    return selected;
}

std::string line_too_long_text() {
    return "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes";
}

std::expected<std::vector<KeptSpan>, std::string> find_kept_spans(
    const DetectorRegistry& registry, const std::vector<SelectedDetector>& selected,
    std::string_view line) {
    std::vector<KeptSpan> kept;
    if (line.empty()) return kept;
    if (line.size() > kMaxLineBytes) return std::unexpected(line_too_long_text());
    // One pass over the line serves the prefilters of every detector.
    const LineFeatures features = line_features(line);
    for (const auto& [detector, regex] : selected) {
        const SpanResult spans =
            regex != nullptr ? regex->detect(features) : detector->detect(line);
        if (!spans) return std::unexpected(spans.error());
        for (const Span& span : *spans) {
            const std::string_view value = line.substr(span.start, span.end - span.start);
            if (registry.allowlist.contains_value(value)) continue;
            if (is_allowlisted(detector->kind(), value, line, span.start, span.end,
                               registry.allowlist.allow_private_ips)) {
                continue;
            }
            if (kept.size() == kMaxMatchesPerLine) {
                return std::unexpected("the line has more than " +
                                       std::to_string(kMaxMatchesPerLine) + " matches");
            }
            kept.push_back({detector, span});
        }
    }
    return kept;
}

}  // namespace veilmark

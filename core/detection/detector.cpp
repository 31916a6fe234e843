#include "core/detection/detector.h"

#include <algorithm>
#include <utility>

#include "base/stable_sort.h"

namespace veilmark {

RegexDetector::RegexDetector(DetectorKind kind, Severity severity,
                             std::vector<DetectorPattern> patterns)
    : id_(detector_kind_id(kind)),
      patterns_(std::move(patterns)),
      severity_(severity),
      kind_(kind) {}

SpanResult RegexDetector::detect(std::string_view text) const {
    if (text.empty()) return {};
    const LineFeatures line = line_features(text);
    return search(text, &line, false);
}

SpanResult RegexDetector::detect(const LineFeatures& line) const {
    if (line.text.empty()) return {};
    return search(line.text, &line, false);
}

SpanResult RegexDetector::detect_exhaustive(std::string_view text) const {
    if (text.empty()) return {};
    return search(text, nullptr, true);
}

namespace {

// Below this run length the engine's own retries cost at most this factor per byte.
constexpr std::size_t kLongRun = 256;

bool has_long_run(std::string_view text, const LeadingRun& run) {
    std::size_t length = 0;
    for (const char c : text) {
        length = run.in_class(static_cast<unsigned char>(c)) ? length + 1 : 0;
        if (length >= kLongRun) return true;
    }
    return false;
}

// The leftmost match at or after `from`, trying starts one by one with the anchored pattern and
// skipping the rest of a run after a start that passed the look-behind and failed. Only a byte
// of the class can start a match (the look-behind consumes nothing).
SearchStatus search_skipping_runs(const DetectorPattern& pattern, std::string_view text,
                                  std::size_t from, RegexMatch& out) {
    const LeadingRun& run = *pattern.leading_run;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t p = from;
    while (p < text.size()) {
        if (!run.in_class(byte(p))) {
            ++p;
            continue;
        }
        const SearchStatus status = pattern.anchored->search(text, p, out);
        if (status != SearchStatus::NoMatch) return status;
        // A start after a non-ASCII byte may or may not have passed the look-behind (Unicode
        // word characters): take the next start without skipping.
        const bool passed_look_behind =
            p == 0 || (byte(p - 1) < 0x80 && !run.refuses_after(byte(p - 1)));
        ++p;
        if (passed_look_behind) {
            while (p < text.size() && run.in_class(byte(p))) ++p;
        }
    }
    return SearchStatus::NoMatch;
}

}  // namespace

SpanResult RegexDetector::search(std::string_view text, const LineFeatures* line,
                                 bool exhaustive) const {
    std::vector<Span> spans;
    RegexMatch match;
    for (const DetectorPattern& pattern : patterns_) {
        if (line != nullptr && line->ascii && pattern.prefilter != nullptr &&
            !pattern.prefilter(*line))
            continue;
        const bool skip_runs = !exhaustive && pattern.leading_run != nullptr &&
                               pattern.anchored.has_value() &&
                               has_long_run(text, *pattern.leading_run);
        std::size_t from = 0;
        while (from <= text.size()) {
            const SearchStatus status = skip_runs ? search_skipping_runs(pattern, text, from, match)
                                                  : pattern.regex.search(text, from, match);
            if (status == SearchStatus::NoMatch) break;
            if (status == SearchStatus::Error)
                return std::unexpected(id_ + " search failed: " + search_error_text(match));
            const RegexGroup& chosen = pattern.group == 0 ? match.whole : match.first;
            if (chosen.matched) {
                const std::string_view value = text.substr(chosen.start, chosen.end - chosen.start);
                if (pattern.validator == nullptr || pattern.validator(value)) {
                    spans.push_back({chosen.start, chosen.end});
                }
            }
            // The next search starts after the whole match, even when the span is group 1. An
            // empty match moves on by one character so the search always terminates.
            if (match.whole.end > match.whole.start) {
                from = match.whole.end;
            } else {
                from = match.whole.end + 1;
                while (from < text.size() &&
                       (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
                    ++from;
            }
        }
    }
    if (spans.size() >= 2) {
        sort_spans(spans);
        drop_nested_spans(spans);
    }
    return spans;
}

RegexDetector single_pattern_detector(DetectorKind kind, Severity severity,
                                      std::string_view pattern) {
    std::vector<DetectorPattern> patterns;
    patterns.push_back({CompiledRegex::compile_constant(pattern), 0, nullptr});
    return RegexDetector(kind, severity, std::move(patterns));
}

RegexDetector new_regex_detector(DetectorKind kind, Severity severity,
                                 std::vector<DetectorPattern> patterns) {
    return RegexDetector(kind, severity, std::move(patterns));
}

void sort_spans(std::vector<Span>& spans) {
    stable_sort_by(spans, [](const Span& a, const Span& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end > b.end;
    });
}

void drop_nested_spans(std::vector<Span>& spans) {
    // In sort order every span kept so far starts at or before the current one, so one of them
    // contains it exactly when the furthest kept end reaches the current end: a running maximum
    // answers in one pass what comparing against every kept span would.
    std::size_t kept = 0;
    std::size_t furthest_end = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (kept > 0 && spans[i].end <= furthest_end) continue;
        furthest_end = std::max(furthest_end, spans[i].end);
        spans[kept++] = spans[i];
    }
    spans.resize(kept);
}

}  // namespace veilmark

#pragma once
// One detector finds the byte spans of one kind of sensitive value in one line of text.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/kinds.h"
#include "core/detection/line_features.h"
#include "core/detection/regex.h"

namespace veilmark {

// A byte range of a UTF-8 line text: start inclusive, end exclusive, both on character
// boundaries (the planner indexes one character box per byte with them).
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// Confirms the text of a span; true keeps it.
using ValidatorFn = bool (*)(std::string_view);

// The spans a detector found in one line, or the text of why it could not search the line. A
// line searched only in part is an error too: a value after the failure would be lost unseen.
using SpanResult = std::expected<std::vector<Span>, std::string>;

class Detector {
  public:
    virtual ~Detector() = default;
    virtual std::string_view id() const = 0;
    virtual DetectorKind kind() const = 0;
    virtual Severity severity() const = 0;
    // The validated spans of every pattern, in span order, with nested spans removed.
    virtual SpanResult detect(std::string_view text) const = 0;
    virtual bool is_not_contextual() const = 0;
};

// A pattern that opens with a look-behind of one character and then a possessively repeated
// class which the next item cannot match, like [A-Za-z0-9._%+-]+@. Every start inside one run of
// that class then consumes the run to its same end, so once a start that passed the
// look-behind has failed, no later start in the run can succeed. The engine does not know this
// and retries each start, which costs the square of the run's length; the search skips them.
struct LeadingRun {
    bool (*in_class)(unsigned char byte);       // ASCII bytes of the repeated class
    bool (*refuses_after)(unsigned char byte);  // ASCII bytes the look-behind refuses to follow
};

struct DetectorPattern {
    CompiledRegex regex;
    std::size_t group = 0;  // 0: the whole match; 1: the first capture group
    ValidatorFn validator = nullptr;
    // Skips the pattern on an ASCII line that cannot give it a kept span; absent runs it always.
    PatternPrefilter prefilter = nullptr;
    // With `anchored`, the same pattern compiled to match only at its start offset.
    const LeadingRun* leading_run = nullptr;
    std::optional<CompiledRegex> anchored = std::nullopt;
};

class RegexDetector final : public Detector {
  public:
    RegexDetector(DetectorKind kind, Severity severity, std::vector<DetectorPattern> patterns);

    std::string_view id() const override { return id_; }
    DetectorKind kind() const override { return kind_; }
    Severity severity() const override { return severity_; }
    SpanResult detect(std::string_view text) const override;
    // The same answer, with the line's features computed once by the caller for all detectors.
    SpanResult detect(const LineFeatures& line) const;
    // Runs every pattern regardless of its prefilter, with the engine's own search only: the
    // reference the prefilters and the run skipping are checked against.
    SpanResult detect_exhaustive(std::string_view text) const;
    bool is_not_contextual() const override { return severity_ != Severity::Contextual; }

    const std::vector<DetectorPattern>& patterns() const { return patterns_; }

  private:
    SpanResult search(std::string_view text, const LineFeatures* line, bool exhaustive) const;

    std::string id_;
    std::vector<DetectorPattern> patterns_;
    Severity severity_;
    DetectorKind kind_;
};

// A detector of one pattern, spanning its whole match, without a validator.
RegexDetector single_pattern_detector(DetectorKind kind, Severity severity,
                                      std::string_view pattern);

RegexDetector new_regex_detector(DetectorKind kind, Severity severity,
                                 std::vector<DetectorPattern> patterns);

// Stable: start ascending, then end descending (the longer of two spans with one start first).
void sort_spans(std::vector<Span>& spans);

// Drops every span that a span kept before it contains (equal spans included); expects
// `spans` in sort_spans order.
void drop_nested_spans(std::vector<Span>& spans);

}  // namespace veilmark

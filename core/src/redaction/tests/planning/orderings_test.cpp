/*
 * Checks the four sort helpers: detector matches, OCR lines, session rows and plain doubles. Small
 * builders make inputs that differ only in the fields a sort should look at, plus a tag that
 * survives the sort. Each test sorts in place and then compares the tags or values, so a failure
 * shows the order that came out. The staircase test is the exception, checking only that the same
 * lines are still there.
 */
#include "redaction/orderings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace veilmark {
namespace {

// Kind and length are fixed, so only start and severity can decide the order; the id just tells
// equal matches apart afterwards.
DetectorMatch match_at(std::size_t start, Severity severity, std::string id) {
    return DetectorMatch{.detector_id = std::move(id),
                         .kind = DetectorKind::Ipv4,
                         .severity = severity,
                         .start = start,
                         .end = start + 4,
                         .value = {}};
}

// Three matches share start 5: the Secret one moves ahead of both Identifier ones, which must keep
// their input order. An unstable sort could swap "ident-first" and "ident-second".
TEST(SortDetectorMatches, StartThenSeverityDescendingThenInputOrder) {
    std::vector<DetectorMatch> m = {
        match_at(9, Severity::Secret, "late"),
        match_at(5, Severity::Identifier, "ident-first"),
        match_at(5, Severity::Secret, "secret"),
        match_at(5, Severity::Identifier, "ident-second"),
        match_at(0, Severity::Contextual, "early"),
    };
    sort_detector_matches(m);
    std::vector<std::string> ids;
    for (const auto& x : m) ids.push_back(x.detector_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "secret", "ident-first", "ident-second",
                                             "late"}));
}

OcrLine line_at(double top, double left, std::string tag) {
    OcrLine l;
    l.text = std::move(tag);
    l.bbox = PixelRect{left, top, 10.0, 10.0};
    return l;
}

std::vector<std::string> texts_of(const std::vector<OcrLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

TEST(SortOcrLines, RowsWithinSixPixelsOrderByLeft) {
    struct Case {
        const char* name;
        std::vector<OcrLine> input;
        std::vector<std::string> expected;
    };
    const Case kCases[] = {
        {"same row by left", {line_at(100, 300, "a"), line_at(105, 10, "b")}, {"b", "a"}},
        {"exactly six is one row", {line_at(100, 300, "a"), line_at(106, 10, "b")}, {"b", "a"}},
        {"seven apart by top", {line_at(107, 10, "b"), line_at(100, 300, "a")}, {"a", "b"}},
        {"equal keys keep merge order",
         {line_at(50, 20, "first"), line_at(52, 20, "second")},
         {"first", "second"}},
        {"empty", {}, {}},
        {"one", {line_at(1, 1, "only")}, {"only"}},
    };
    for (const Case& c : kCases) {
        std::vector<OcrLine> lines = c.input;
        sort_ocr_lines(lines);
        EXPECT_EQ(texts_of(lines), c.expected) << c.name;
    }
}

// With n = 3 the tops are 0, 6, 12 and the lefts 30, 20, 10, so the order is a cycle: 1 before 0,
// 2 before 1, yet 0 before 2. Such a comparison is no strict weak ordering, and std::sort given
// one has undefined behaviour.
TEST(SortOcrLines, StaircaseThatContradictsItselfKeepsEveryLine) {
    // Tops step down by 6 while lefts step left: each neighbour pair says "lower line first",
    // yet the first and the third are ordered by top.
    for (int n : {3, 20, 21, 64, 257}) {
        std::vector<OcrLine> lines;
        for (int i = 0; i < n; ++i) {
            lines.push_back(line_at(6.0 * i, 10.0 * (n - i), std::to_string(i)));
        }
        sort_ocr_lines(lines);
        std::vector<std::string> got = texts_of(lines);
        std::vector<std::string> want;
        for (int i = 0; i < n; ++i) want.push_back(std::to_string(i));
        // No particular order is right here, so both lists are sorted as text and compared as sets
        // of tags; a lost or doubled line still shows.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "n=" << n;
    }
}

// Labels compare as bytes, not by number: '0' is below ']', so "[EMAIL-10]" precedes "[EMAIL-1]",
// and '-' is below '6', so "[IP-1]" precedes "[IP6-1]".
TEST(SortSessionRows, ByteOrderOfLabels) {
    const std::vector<std::string> labels = {"[EMAIL-2]", "[IP6-1]", "[EMAIL-10]", "[IP-1]",
                                             "[EMAIL-1]", "[IBAN-1]", "[AWSKEY-1]", "[AUTH-1]"};
    std::vector<SessionEntry> entries;
    for (const auto& l : labels) {
        SessionEntry e;
        e.label = l;
        entries.push_back(e);
    }
    // Pointers are taken only once entries is complete, since a later push_back could reallocate
    // and leave them dangling.
    std::vector<const SessionEntry*> rows;
    for (const auto& e : entries) rows.push_back(&e);
    sort_session_rows(rows);
    std::vector<std::string> got;
    for (const auto* r : rows) got.push_back(r->label);
    EXPECT_EQ(got, (std::vector<std::string>{"[AUTH-1]", "[AWSKEY-1]", "[EMAIL-10]", "[EMAIL-1]",
                                             "[EMAIL-2]", "[IBAN-1]", "[IP-1]", "[IP6-1]"}));
}

TEST(SortF64Values, AscendingAndMedianAtHalfCount) {
    std::vector<double> w = {4.0, 2.0, 8.0, 6.0};
    sort_f64_values(w);
    EXPECT_EQ(w, (std::vector<double>{2.0, 4.0, 6.0, 8.0}));
    // With four values the index is 4 / 2 = 2, which picks the upper middle value 6.0 and not the
    // mean 5.0.
    EXPECT_EQ(w[w.size() / 2], 6.0);
}

}  // namespace
}  // namespace veilmark

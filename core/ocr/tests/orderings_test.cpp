/*
 * Checks the two orderings of the OCR pass. line_at builds lines that carry just a position and a
 * tag, and texts_of reduces a sorted list to its tags for comparison. The cases cover the row
 * tolerance, ties, input on which the comparison runs in a circle, and the median index.
 */
#include "core/ocr/orderings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace veilmark {
namespace {

OcrLine line_at(double top, double left, std::string tag) {
    OcrLine l;
    l.text = std::move(tag);
    // The helper takes top before left, while the rectangle takes x first.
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
        // Sorting works in place and the cases are const, so each is copied.
        std::vector<OcrLine> lines = c.input;
        sort_ocr_lines(lines);
        EXPECT_EQ(texts_of(lines), c.expected) << c.name;
    }
}

TEST(SortOcrLines, StaircaseThatContradictsItselfKeepsEveryLine) {
    // Tops step down by 6 while lefts step left: each neighbour pair says "lower line first",
    // yet the first and the third are ordered by top.
    for (int n : {3, 20, 21, 64, 257}) {
        std::vector<OcrLine> lines;
        for (int i = 0; i < n; ++i) {
            // For n = 3 the lines have top and left 0/30, 6/20 and 12/10: 1 goes before 0 and 2
            // before 1, yet 0 before 2.
            lines.push_back(line_at(6.0 * i, 10.0 * (n - i), std::to_string(i)));
        }
        sort_ocr_lines(lines);
        std::vector<std::string> got = texts_of(lines);
        std::vector<std::string> want;
        for (int i = 0; i < n; ++i) want.push_back(std::to_string(i));
        // No order is right here, so both lists are sorted as strings and only a lost or doubled
        // line fails.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "n=" << n;
    }
}

TEST(SortF64Values, AscendingAndMedianAtHalfCount) {
    std::vector<double> w = {4.0, 2.0, 8.0, 6.0};
    sort_f64_values(w);
    EXPECT_EQ(w, (std::vector<double>{2.0, 4.0, 6.0, 8.0}));
    // Index 4 / 2 = 2 picks the upper middle value, as filter_spaces does for its threshold.
    EXPECT_EQ(w[w.size() / 2], 6.0);
}

}  // namespace
}  // namespace veilmark

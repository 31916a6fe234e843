/*
 * Checks the way from raw recognition scores to labelled steps. argmax_class picks a label per
 * output column, collapse_labels merges repeats and drops blanks, and decode_batch_outputs does
 * both for the lines of a batch after checking that the output's shape fits. The helpers build
 * scores with known winners, so the expected steps can be read off the label lists.
 */
#include "ocr_engine/ctc_decode.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace veilmark::ocr_engine {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(CtcDecode, ArgmaxTieRules) {
    struct Case {
        std::vector<float> scores;
        std::uint32_t expected;
    };
    // Two negative infinities tie like other equal maxima, so index 1 wins, and an empty score
    // list gives 0.
    const Case kCases[] = {
        {{0.2f, 0.5f, 0.5f}, 2},  // equal maxima: highest index
        {{0.9f, 0.5f, 0.5f}, 0},
        {{0.1f, kNan, 0.9f, kNan}, 1},  // NaN beats numbers; the first NaN stays
        {{kNan, 1.0f}, 0},
        {{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}, 1},
        {{}, 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(argmax_class(c.scores), c.expected);
}

TEST(CtcDecode, CollapseRuns) {
    struct Case {
        std::vector<std::uint32_t> labels;
        std::vector<CtcStep> steps;
    };
    // Label 0 is the blank: it yields no step but ends a run. In the first case the blank at
    // column 3 makes the second 5 a step of its own, while 7 follows 5 without needing one. A step
    // records the first column of its run.
    const Case kCases[] = {
        {{0, 5, 5, 0, 5, 7, 7}, {{5, 1}, {5, 4}, {7, 5}}},
        {{4, 4, 4}, {{4, 0}}},
        {{3, 3, 0}, {{3, 0}}},
        {{0, 0, 0}, {}},
        {{}, {}},
    };
    for (const Case& c : kCases) EXPECT_EQ(collapse_labels(c.labels), c.steps);
}

// One-hot scores laid out [columns, batch, classes] from per-line label lists.
std::vector<float> one_hot(const std::vector<std::vector<std::uint32_t>>& per_line,
                           std::size_t classes) {
    const std::size_t batch = per_line.size();
    // The first list sets the column count, so per_line must not be empty and no later list may be
    // shorter.
    const std::size_t columns = per_line[0].size();
    std::vector<float> out(columns * batch * classes, 0.0f);
    for (std::size_t i = 0; i < batch; ++i) {
        for (std::size_t t = 0; t < columns; ++t)
            out[(t * batch + i) * classes + per_line[i][t]] = 1.0f;
    }
    return out;
}

std::vector<RecognitionLine> lines(std::size_t n) {
    std::vector<RecognitionLine> out(n);
    // Indexes start at 10 so that a record carrying its batch position instead of its line's index
    // would show.
    for (std::size_t i = 0; i < n; ++i) out[i].index = 10 + i;
    return out;
}

TEST(CtcDecode, BatchReadsEachLinesSliceOfTheSequenceMajorOutput) {
    const auto out = one_hot({{0, 2, 2, 0, 3}, {1, 1, 0, 1, 0}}, 4);
    auto recs = decode_batch_outputs(lines(2), out, 5, 2, 4, std::nullopt, {}, 150);
    ASSERT_TRUE(recs.has_value());
    ASSERT_EQ(recs->size(), 2u);
    EXPECT_EQ((*recs)[0].line.index, 10u);
    // Reading the output line by line instead of column by column would mix the two label lists
    // and change both results.
    EXPECT_EQ((*recs)[0].steps, (std::vector<CtcStep>{{2, 1}, {3, 4}}));
    EXPECT_EQ((*recs)[1].steps, (std::vector<CtcStep>{{1, 0}, {1, 3}}));
    EXPECT_EQ((*recs)[1].input_width, 150u);
    EXPECT_EQ((*recs)[1].output_columns, 5u);
}

TEST(CtcDecode, ExcludedClassesNeverWin) {
    const auto out = one_hot({{0, 2, 2, 3}}, 4);
    // Class 99 lies beyond the 4 classes and must be ignored. With class 2 out, columns 1 to 3 all
    // read 3 and merge into one step at column 1.
    const std::optional<std::vector<std::uint32_t>> excluded{{2, 99}};
    auto recs = decode_batch_outputs(lines(1), out, 4, 1, 4, excluded, {}, 50);
    ASSERT_TRUE(recs.has_value());
    // Columns 1 and 2 now tie at 0 among classes 0, 1, 3: the highest index, 3, wins.
    EXPECT_EQ((*recs)[0].steps, (std::vector<CtcStep>{{3, 1}}));
}

TEST(CtcDecode, EmptyOutputStillMakesRecords) {
    // 0 x 2 x 97 is 0 values, so the empty output fits its shape and both lines still get a
    // record.
    auto recs = decode_batch_outputs(lines(2), {}, 0, 2, 97, std::nullopt, {}, 50);
    ASSERT_TRUE(recs.has_value());
    ASSERT_EQ(recs->size(), 2u);
    EXPECT_TRUE((*recs)[0].steps.empty());
}

TEST(CtcDecode, RefusesMismatchedShapesAndBeamSearch) {
    const std::vector<float> out(12, 0.0f);
    struct Case {
        std::size_t n_lines;
        std::uint64_t columns, batch, classes;
        CtcDecodeMode mode;
        const char* error;
    };
    // The first shape needs 10 values, not 12. The third case also has 1 line for a batch of 2,
    // yet reports beam search, so the mode is refused before the line count is compared. In the
    // last case the product of the dimensions does not fit in 64 bits and must be refused, not
    // wrapped.
    const Case kCases[] = {
        {1, 2, 1, 5, {}, "recognition output of 12 values does not have the shape [2, 1, 5]"},
        {3, 3, 2, 2, {}, "recognition output holds 2 lines but the batch has 3"},
        {1, 3, 2, 2, {CtcDecodeKind::BeamSearch, 4}, "beam search decoding is not supported"},
        {1,
         0xFFFFFFFFFFFFull,
         0xFFFFFFFFFFFFull,
         1,
         {},
         "recognition output of 12 values does not have the shape [281474976710655, "
         "281474976710655, 1]"},
    };
    for (const Case& c : kCases) {
        auto r = decode_batch_outputs(lines(c.n_lines), out, c.columns, c.batch, c.classes,
                                      std::nullopt, c.mode, 50);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace veilmark::ocr_engine

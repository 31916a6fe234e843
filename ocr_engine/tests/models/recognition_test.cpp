/*
 * Follows text lines through recognition: sizing and batching them, cutting each one out of the
 * page, running the model and turning its scores into steps. The small graphs answer with fixed
 * scores whatever image they get, so the expected labels come from the test's tensors and not from
 * the pixels. Class 0 is the blank and class k stands for alphabet position k - 1, which is why
 * the tests use 97 classes for 96 characters. The last test pins that alphabet, since a moved
 * character would change the text without any shape check noticing.
 */
#include "ocr_engine/recognition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ocr_engine/tests/models/model_fixtures.h"

namespace veilmark::ocr_engine {
namespace {

using testing::dims;

// An axis-aligned word whose covering rectangle is exactly w x h, its left edge at x0.
OrientedBox word(float x0, float y0, float w, float h) {
    // The box stores its centre, so half the size is added to the corner. The pair 0, 1 is the
    // upright direction.
    return OrientedBox{x0 + w / 2.0f, y0 + h / 2.0f, 0.0f, 1.0f, w, h};
}

TEST(RecognitionInputHeight, FixedOrFifty) {
    // A fixed height is used as it is and a symbolic one falls back to 50. A shape with too few
    // dimensions, a height of 0 and a height of 1048576 are all refused.
    EXPECT_EQ(recognition_input_height(dims({"n", 1, 64, "w"})).value(), 64u);
    EXPECT_EQ(recognition_input_height(dims({"n", 1, "h", "w"})).value(), 50u);
    EXPECT_FALSE(recognition_input_height(dims({"n", 1})).has_value());
    EXPECT_FALSE(recognition_input_height(dims({"n", 1, 0, "w"})).has_value());
    EXPECT_FALSE(recognition_input_height(dims({"n", 1, 1 << 20, "w"})).has_value());
}

TEST(ResizedLineWidth, ScalesToHeightAndClamps) {
    struct Case {
        float w, h;
        std::uint32_t resized, group;
    };
    // The width scales by 50 over the line height: 200 x 40 gives 250, and 201 gives 251.25, cut
    // to 251 and grouped at 300. The narrow 5 x 40 would be 6.25 and is raised to 10, while 2000 x
    // 20 would be 5000 and is held at 2400. Groups are multiples of 50, and a width already on a
    // multiple stays there.
    const Case kCases[] = {
        {200, 40, 250, 250}, {201, 40, 251, 300},    {40, 40, 50, 50},
        {5, 40, 10, 50},     {2000, 20, 2400, 2400}, {80, 40, 100, 100},
    };
    for (const Case& c : kCases) {
        const std::vector<OrientedBox> line = {word(1000, 100, c.w, c.h)};
        const std::uint32_t r = resized_line_width(line, 50);
        EXPECT_EQ(r, c.resized) << c.w << "x" << c.h;
        EXPECT_EQ(group_width(r), c.group) << c.w << "x" << c.h;
    }
}

TEST(ResizedLineWidth, UnitesAllWordsOfTheLine) {
    // Words 0..100 and 300..400 at heights 10..40 and 20..50: the line rectangle is 400 x 40.
    const std::vector<OrientedBox> line = {word(0, 10, 100, 30), word(300, 20, 100, 30)};
    // 400 x 50 / 40 = 500: the gap between the words counts, and the height spans rows 10 to 50.
    EXPECT_EQ(resized_line_width(line, 50), 500u);
}

TEST(GroupLinesByWidth, BatchesOfTwentyInLineOrder) {
    std::vector<RecognitionLine> lines;
    // Width 120 falls in group 150 and width 40 in group 50, so 41 lines make batches of 20, 20
    // and 1, and the odd line adds a fourth.
    for (std::uint64_t i = 0; i < 41; ++i) lines.push_back({{}, i, 120});
    lines.push_back({{}, 41, 40});
    const auto batches = group_lines_by_width(std::move(lines));
    std::vector<std::size_t> sizes;
    std::uint64_t next = 0;
    for (const LineBatch& b : batches) {
        // Only the order within one width group is checked. The counter runs on across batches, so
        // a line lost or swapped between two batches shows up too.
        if (b.group_width != 150) continue;
        sizes.push_back(b.lines.size());
        for (const RecognitionLine& l : b.lines) EXPECT_EQ(l.index, next++);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 1}));
    ASSERT_EQ(batches.size(), 4u);
}

TEST(LinePolygon, TopsLeftToRightThenBottomsBack) {
    const std::vector<OrientedBox> one = {{50, 20, 0, 1, 40, 10}};
    // The corners are the centre plus and minus half the size: x 50 ± 20 and y 20 ± 5.
    EXPECT_EQ(line_polygon(one), (std::vector<PointI>{{30, 15}, {70, 15}, {70, 25}, {30, 25}}));

    const std::vector<OrientedBox> two = {{50, 20, 0, 1, 40, 10}, {100, 22, 0, 1, 20, 10}};
    // The upper edges are walked left to right and the lower edges right to left, so the outline
    // goes once round both words without crossing itself.
    EXPECT_EQ(
        line_polygon(two),
        (std::vector<PointI>{
            {30, 15}, {70, 15}, {90, 17}, {110, 17}, {110, 27}, {90, 27}, {70, 25}, {30, 25}}));
}

TEST(LinePolygon, TiltedWordKeepsTopAboveBottom) {
    // Up-vector (0.6, 0.8): a word turned a little. The first two points are its upper corners.
    const std::vector<OrientedBox> w = {{100, 100, 0.6f, 0.8f, 50, 10}};
    // The order is upper left, upper right, lower right, lower left, so point 0 is compared with 3
    // and point 1 with 2. Only the order is tested, as exact corners would depend on rounding.
    const auto poly = line_polygon(w);
    ASSERT_EQ(poly.size(), 4u);
    EXPECT_LT(poly[0].x, poly[1].x);
    EXPECT_LT(poly[0].y, poly[3].y);
    EXPECT_LT(poly[1].y, poly[2].y);
}

// Every pixel gets its own value as long as the page is at most 1000 wide; (30, 15) holds 0.01503.
// A copy from the wrong place therefore shows up, and no value can be mistaken for the -0.5 fill.
GreyInput gradient_page(std::uint32_t w, std::uint32_t h) {
    GreyInput g = GreyInput::filled(w, h, 0.0f);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            g.pixels.data[std::size_t{y} * w + x] = (y * 1000.0f + x) / 1e6f;
    }
    return g;
}

TEST(PrepareLineImage, CopiesThePolygonPixels) {
    const GreyInput grey = gradient_page(100, 40);
    const std::vector<PointI> poly = {{30, 15}, {70, 15}, {70, 25}, {30, 25}};
    // Height 10 and width 40: the resize reproduces the cut-out exactly.
    auto img = prepare_line_image(grey, poly, 40, 10);
    ASSERT_TRUE(img.has_value()) << img.error();
    ASSERT_EQ(img->shape, (std::vector<std::size_t>{1, 1, 10, 40}));
    // Line image pixel (0, 0) is page pixel (30, 15), the upper left corner of the polygon's box.
    for (std::uint32_t y = 0; y < 10; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            ASSERT_FLOAT_EQ(img->data[y * 40 + x], grey.at(30 + x, 15 + y)) << x << "," << y;
        }
    }
}

TEST(PrepareLineImage, OutsideThePageAndThePolygonIsBlack) {
    struct Case {
        const char* name;
        std::size_t row, col;  // in the line image
        bool copied;
    };
    // A triangle (30,5), (50,5), (30,15) on a 40 x 10 page: it reaches past the right and the
    // bottom edge.
    const GreyInput small = gradient_page(40, 10);
    const std::vector<PointI> edge_poly = {{30, 5}, {50, 5}, {30, 15}};
    auto img = prepare_line_image(small, edge_poly, 20, 10);
    ASSERT_TRUE(img.has_value());
    // Row and column count from the box corner (30, 5). Column 15 is page x 45, beyond the width
    // of 40, and row 7 is page y 12, beyond the height of 10. Row 4, column 9 is (39, 9), the last
    // pixel of the page and still inside the triangle.
    const Case kEdge[] = {
        {"inside, on the page", 0, 5, true},
        {"right of the page", 0, 15, false},
        {"below the page", 7, 0, false},
        {"last column of the page", 4, 9, true},
    };
    for (const Case& c : kEdge) {
        // The page is read only for copied pixels, because the other positions lie outside it.
        const float want = c.copied ? small.at(static_cast<std::uint32_t>(30 + c.col),
                                               static_cast<std::uint32_t>(5 + c.row))
                                    : -0.5f;
        EXPECT_FLOAT_EQ(img->data[c.row * 20 + c.col], want) << c.name;
    }

    // The same triangle well inside a large page: pixels of its box outside it stay black.
    const GreyInput large = gradient_page(100, 40);
    const std::vector<PointI> poly = {{10, 5}, {30, 5}, {10, 15}};
    auto inner = prepare_line_image(large, poly, 20, 10);
    ASSERT_TRUE(inner.has_value());
    // At row 8 the slanted side has come in to about x 14. Column 2, page x 12, is still inside,
    // while column 15, page x 25, is in the box but outside the triangle.
    EXPECT_FLOAT_EQ(inner->data[8 * 20 + 2], large.at(12, 13));
    EXPECT_FLOAT_EQ(inner->data[8 * 20 + 15], -0.5f);
}

// The input and output ids must come from the very graph stored in the pipeline. The model height
// of 10 equals the height of the words used below, so widths carry over unscaled.
OcrPipeline recognition_pipeline(rt::Tensor answer) {
    OcrPipeline p;
    p.recognition_input_shape = dims({"n", 1, 10, "w"});
    p.recognition_model = testing::constant_model(p.recognition_input_shape, std::move(answer));
    p.recognition_input = p.recognition_model->graph.input_ids().front();
    p.recognition_output = p.recognition_model->graph.output_ids().front();
    return p;
}

TEST(RecognizeLines, NoLinesRunsNoModel) {
    OcrPipeline p;  // no model at all: running one would fail
    const GreyInput grey = gradient_page(10, 10);
    auto out = recognize_lines(p, grey, {});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->empty());
}

TEST(RecognizeLines, ResultsComeBackInLineOrder) {
    // Columns vote blank, 'a', 'a', blank, 'b'; batch axis 20 covers every batch.
    const std::uint32_t a = 71, b = 72;
    // The two neighbouring votes for 'a' merge into one step that keeps the first column, 1, and
    // 'b' follows at column 4. Blanks leave no step.
    const OcrPipeline p =
        recognition_pipeline(testing::recognition_scores({0, a, a, 0, b}, 20, 97));
    const GreyInput grey = gradient_page(300, 100);
    // Group widths at H = 10: 300, 50, 300.
    const std::vector<TextLine> lines = {
        {word(0, 0, 290, 10)}, {word(0, 20, 40, 10)}, {word(0, 40, 260, 10)}};
    auto out = recognize_lines(p, grey, lines);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        const LineRecognition& r = (*out)[i];
        EXPECT_EQ(r.line.index, i);
        EXPECT_EQ(r.steps, (std::vector<CtcStep>{{a, 1}, {b, 4}}));
        EXPECT_EQ(r.output_columns, 5u);
    }
    // The input width is that of the padded group, and resized_width is the line's own width
    // before padding, 290 of 300 here.
    EXPECT_EQ((*out)[0].input_width, 300u);
    EXPECT_EQ((*out)[1].input_width, 50u);
    EXPECT_EQ((*out)[0].line.resized_width, 290u);
}

TEST(RecognizeLines, ChecksTheModelAnswer) {
    struct Case {
        const char* name;
        rt::Tensor answer;
        std::string error;
    };
    // Each answer breaks one rule, and its message is compared word for word. Integer scores share
    // the message about dimensions, so that text says 3 twice.
    std::vector<Case> cases;
    cases.push_back({"two dims", *rt::Tensor::zeros(rt::DType::Float, {5, 97}),
                     "expected recognition output to have 3 dims but it has 2"});
    cases.push_back({"integer scores", *rt::Tensor::zeros(rt::DType::Int32, {5, 1, 97}),
                     "expected recognition output to have 3 dims but it has 3"});
    cases.push_back({"96 classes", *rt::Tensor::zeros(rt::DType::Float, {5, 1, 96}),
                     "output column count (96) does not match alphabet size (97)"});
    cases.push_back({"batch axis too short", *rt::Tensor::zeros(rt::DType::Float, {5, 1, 97}),
                     "recognition output has a batch size of 1 but the batch has 2 lines"});
    const GreyInput grey = gradient_page(100, 40);
    // Both lines resize to 40 and land in group 50, so they form a single batch of two. The last
    // case needs this to have a batch axis that is too short.
    const std::vector<TextLine> two = {{word(0, 0, 40, 10)}, {word(0, 20, 40, 10)}};
    for (Case& c : cases) {
        const OcrPipeline p = recognition_pipeline(std::move(c.answer));
        auto out = recognize_lines(p, grey, two);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
    }
}

TEST(RecognizeLines, ReadsAgainWhatTheQuickReadingIsUnsureOf) {
    // Every line is alone in its batch position 0 or 1 of one batch; the full output reads 'b'
    // everywhere, the quick one 'a' in line 0 with confidence and in line 1 as the case says.
    const std::uint32_t a = 71, b = 72;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The score of 'a' that softmax turns into probability p against 96 classes at 0.
    const auto score_for = [](float p) { return std::log(p / (1.0f - p) * 96.0f); };
    struct Case {
        const char* name;
        float line1_a_score;  // the other classes score 0
        std::uint32_t line1_label;
    };
    // A score of 0.5 still makes 'a' the best class, but with a probability of only about 0.017,
    // so the line is read again. The two cases 0.01 either side of kReadAgainBelow fix where the
    // switch lies. NaN must count as unsure, although an ordinary comparison with it is false.
    const Case kCases[] = {
        {"confident", 20.0f, a},
        {"near a tie", 0.5f, b},
        {"just under the bar", score_for(kReadAgainBelow - 0.01f), b},
        {"just over the bar", score_for(kReadAgainBelow + 0.01f), a},
        {"NaN", nan, b},
    };
    const GreyInput grey = gradient_page(100, 40);
    const std::vector<TextLine> two = {{word(0, 0, 40, 10)}, {word(0, 20, 40, 10)}};
    for (const Case& c : kCases) {
        // Laid out as 3 columns, 2 lines, 97 classes, so line b in column t starts at (t * 2 + b)
        // * 97.
        std::vector<float> quick(3 * 2 * 97, 0.0f);
        for (std::size_t t = 0; t < 3; ++t) {
            quick[(t * 2 + 0) * 97 + (t == 1 ? a : 0)] = 20.0f;
            if (t == 1) {
                quick[(t * 2 + 1) * 97 + a] = c.line1_a_score;
            } else {
                quick[(t * 2 + 1) * 97] = 20.0f;
            }
        }
        OcrPipeline p;
        p.recognition_input_shape = dims({"n", 1, 10, "w"});
        p.recognition_model = testing::two_output_model(
            p.recognition_input_shape, testing::recognition_scores({0, b, 0}, 2, 97),
            *rt::Tensor::from_values<float>({3, 2, 97}, quick));
        p.recognition_input = p.recognition_model->graph.input_ids().front();
        p.recognition_output = p.recognition_model->graph.output_ids()[0];
        p.recognition_quick_output = p.recognition_model->graph.output_ids()[1];
        auto out = recognize_lines(p, grey, two);
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
        ASSERT_EQ(out->size(), 2u) << c.name;
        EXPECT_EQ((*out)[0].steps, (std::vector<CtcStep>{{a, 1}})) << c.name;
        EXPECT_EQ((*out)[1].line.index, 1u) << c.name;
        EXPECT_EQ((*out)[1].steps, (std::vector<CtcStep>{{c.line1_label, 1}})) << c.name;
    }
}

}  // namespace
}  // namespace veilmark::ocr_engine

namespace veilmark::ocr_engine {
namespace {

TEST(DefaultAlphabet, ClassPositionsTheModelsWereTrainedOn) {
    const OcrPipeline p;
    const std::u32string a = p.alphabet_scalars();
    ASSERT_EQ(a.size(), 96u);
    EXPECT_EQ(p.alphabet_length(), 96u);
    EXPECT_EQ(a[0], U' ');
    for (int d = 0; d < 10; ++d) EXPECT_EQ(a[1 + d], static_cast<char32_t>(U'0' + d));
    std::u32string punct;
    // The 94 printable characters from 0x21 to 0x7E less 62 letters and digits leave 32, which
    // fill positions 11 to 42 in code order.
    for (char32_t c = 0x21; c <= 0x7E; ++c) {
        if (!((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')))
            punct += c;
    }
    EXPECT_EQ(a.substr(11, 32), punct);
    // Position 43 sits between the punctuation and the capitals, which run from 44 to 69, so E is
    // found at 43 and again at 48. The lower-case letters fill 70 to 95. Dropping or adding one
    // entry would shift every class after it.
    EXPECT_EQ(a[43], U'E');
    EXPECT_EQ(a[44], U'A');
    EXPECT_EQ(a[48], U'E');
    EXPECT_EQ(a[69], U'Z');
    EXPECT_EQ(a[70], U'a');
    EXPECT_EQ(a[95], U'z');
}

}  // namespace
}  // namespace veilmark::ocr_engine

/*
 * Follows a grey image to word boxes: it is fitted to the model's fixed input, the model's answer
 * is cut back to the image, and detect_words runs both steps around a model. The first two steps
 * are tested directly with hand-computed numbers. The end-to-end tests that expect boxes use an
 * identity model, so pixels come back as probabilities and a painted block plays the part of a
 * detected word.
 */
#include "ocr_engine/text_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ocr_engine/tests/models/model_fixtures.h"

namespace veilmark::ocr_engine {
namespace {

using testing::dims;

TEST(FitDetectionInput, PadsBelowAndRightThenResamplesOnlyWhenLarger) {
    struct Case {
        const char* name;
        std::uint32_t h, w;
        std::uint32_t pad_bottom, pad_right;
        bool resample;
    };
    // Model input 32 x 48.
    const Case kCases[] = {
        {"smaller both ways", 20, 40, 12, 8, false},  {"exactly the input", 32, 48, 0, 0, false},
        {"wider but lower", 20, 100, 12, 0, true},    {"taller but narrower", 64, 10, 0, 38, true},
        {"larger both ways", 1080, 1920, 0, 0, true},
    };
    // The symbolic batch size is accepted because only the last two dimensions must be fixed. For
    // the 20 x 100 case the bottom padding is 32 - 20 = 12, the right padding is 0, and 100 > 48
    // alone sets resample.
    const auto shape = dims({"batch", 1, 32, 48});
    for (const Case& c : kCases) {
        auto fit = fit_detection_input(shape, c.h, c.w);
        ASSERT_TRUE(fit.has_value()) << c.name;
        EXPECT_EQ(fit->in_h, 32u) << c.name;
        EXPECT_EQ(fit->in_w, 48u) << c.name;
        EXPECT_EQ(fit->pad_bottom, c.pad_bottom) << c.name;
        EXPECT_EQ(fit->pad_right, c.pad_right) << c.name;
        EXPECT_EQ(fit->resample, c.resample) << c.name;
    }
}

TEST(FitDetectionInput, RefusesShapesWithoutFixedSize) {
    // In turn: symbolic height, symbolic width, three dimensions, none, and a height of zero. The
    // rank must be checked before indexing, or the short lists would be read past their end.
    const std::vector<std::vector<rt::Dimension>> kShapes = {
        dims({1, 1, "h", 48}), dims({1, 1, 32, "w"}), dims({1, 32, 48}), dims({}),
        dims({1, 1, 0, 48}),
    };
    for (const auto& shape : kShapes) {
        auto fit = fit_detection_input(shape, 10, 10);
        ASSERT_FALSE(fit.has_value());
        EXPECT_EQ(fit.error(), kModelDimsError);
    }
}

TEST(ProbabilityMap, CutsAwayThePaddingBeforeResampling) {
    // Model input 4 x 4, image 3 x 2: one row and two columns of padding. The padding's
    // probabilities are 9 and must not leak into the map.
    const DetectionFit fit{4, 4, 1, 2, false};
    std::vector<float> out(16, 9.0f);
    for (int y = 0; y < 3; ++y) {
        // The model's rows are 4 apart while the values count in rows of 2, so each value is a
        // tenth of its index in the packed map: y 2, x 1 goes to out[9] as 0.5 and must arrive at
        // index 5.
        for (int x = 0; x < 2; ++x) out[y * 4 + x] = static_cast<float>(y * 2 + x) / 10.0f;
    }
    auto tensor = rt::Tensor::from_values<float>({1, 1, 4, 4}, out);
    ASSERT_TRUE(tensor.has_value());
    auto map = probability_map(std::move(*tensor), fit, 3, 2);
    ASSERT_TRUE(map.has_value()) << map.error();
    ASSERT_EQ(map->shape(), (rt::Shape{1, 1, 3, 2}));
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(map->values<float>()[i], i / 10.0f);
}

TEST(ProbabilityMap, RegionOfTheImageSizeIsTheMapWithoutAResample) {
    // A resample would turn the infinity's neighbours into NaN (inf x 0) and -0 into +0; the
    // map of an image that needed no resample keeps every value as the model gave it.
    const DetectionFit fit{2, 4, 0, 1, false};
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> out = {0.25f, inf, -0.0f, 9.0f, 0.5f, 0.75f, 1.0f, 9.0f};
    auto tensor = rt::Tensor::from_values<float>({1, 1, 2, 4}, out);
    ASSERT_TRUE(tensor.has_value());
    // Taken before the move gives the tensor up; probability_map packs the rows in place when the
    // tensor owns its storage.
    const std::byte* storage = tensor->raw_bytes();
    auto map = probability_map(std::move(*tensor), fit, 2, 3);
    ASSERT_TRUE(map.has_value()) << map.error();
    ASSERT_EQ(map->shape(), (rt::Shape{1, 1, 2, 3}));
    EXPECT_EQ(map->raw_bytes(), storage);  // the answer's own storage, no copy
    const std::vector<float> want = {0.25f, inf, -0.0f, 0.5f, 0.75f, 1.0f};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const float got = map->values<float>()[i];
        EXPECT_EQ(got, want[i]) << i;
        // -0.0f == 0.0f holds, so the equality above would miss a lost sign.
        EXPECT_EQ(std::signbit(got), std::signbit(want[i])) << i;
    }
}

TEST(ProbabilityMap, RejectsOutputsThatAreNotOneLargeEnoughMap) {
    // Without padding the whole 4 x 4 is needed, so one row or column less is too small. The
    // integer case has the right shape and fails by its type alone.
    const DetectionFit fit{4, 4, 0, 0, false};
    struct Case {
        const char* name;
        rt::Shape shape;
        rt::DType dtype;
    };
    const Case kCases[] = {
        {"rank 3", {1, 4, 4}, rt::DType::Float},
        {"two maps", {1, 2, 4, 4}, rt::DType::Float},
        {"batch of two", {2, 1, 4, 4}, rt::DType::Float},
        {"too few rows", {1, 1, 3, 4}, rt::DType::Float},
        {"too few columns", {1, 1, 4, 3}, rt::DType::Float},
        {"integer map", {1, 1, 4, 4}, rt::DType::Int32},
    };
    for (const Case& c : kCases) {
        auto tensor = rt::Tensor::zeros(c.dtype, c.shape);
        ASSERT_TRUE(tensor.has_value());
        auto map = probability_map(std::move(*tensor), fit, 4, 4);
        EXPECT_FALSE(map.has_value()) << c.name;
    }
}

GreyInput black_page(std::uint32_t w, std::uint32_t h) {
    // The same value as kDetectionPadValue, so padding added to this page continues its
    // background.
    return GreyInput::filled(w, h, -0.5f);
}

// Fills the half-open block x0..x0+w, y0..y0+h; the caller keeps it inside the image.
void paint(GreyInput& g, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
        for (std::uint32_t x = x0; x < x0 + w; ++x)
            g.pixels.data[std::size_t{y} * g.width + x] = 0.5f;
    }
}

TEST(DetectWords, PaddedImageGivesBoxesInImagePixels) {
    OcrPipeline pipeline;
    pipeline.detection_model = testing::identity_model(dims({1, 1, 32, 48}));
    // detect_words takes the input size from this field, not from the model, so both get the same
    // shape.
    pipeline.detection_input_shape = dims({1, 1, 32, 48});
    GreyInput grey = black_page(40, 20);
    paint(grey, 5, 6, 10, 5);
    auto boxes = detect_words(pipeline, grey);
    ASSERT_TRUE(boxes.has_value()) << boxes.error();
    ASSERT_EQ(boxes->size(), 1u);
    const OrientedBox& b = boxes->front();
    // The block covers columns 5..14 and rows 6..10, so its centre is (5 + 14) / 2 = 9.5 and (6 +
    // 10) / 2 = 8. Padding lies only below and to the right, so it shifts nothing.
    EXPECT_FLOAT_EQ(b.cx, 9.5f);
    EXPECT_FLOAT_EQ(b.cy, 8.0f);
    EXPECT_FLOAT_EQ(b.width, 15.0f);
    EXPECT_FLOAT_EQ(b.height, 10.0f);
}

TEST(DetectWords, ResampledImageMapsBackToImagePixels) {
    // 200 x 20 image into a 32 x 48 input: padded to 32 rows, squeezed to 48 columns, and the
    // map stretched back. The block keeps its place in image pixels, give or take the blur of
    // two bilinear resamplings.
    OcrPipeline pipeline;
    pipeline.detection_model = testing::identity_model(dims({1, 1, 32, 48}));
    pipeline.detection_input_shape = dims({1, 1, 32, 48});
    GreyInput grey = black_page(200, 20);
    paint(grey, 100, 5, 60, 8);
    auto boxes = detect_words(pipeline, grey);
    ASSERT_TRUE(boxes.has_value()) << boxes.error();
    ASSERT_EQ(boxes->size(), 1u);
    // One model column stands for 200 / 48, about 4.2 image pixels, hence the wide tolerance in x.
    // The 32 padded rows meet 32 input rows, so y is held closer.
    EXPECT_NEAR(boxes->front().cx, 130.0f, 4.0f);
    EXPECT_NEAR(boxes->front().cy, 9.0f, 1.5f);
    EXPECT_NEAR(boxes->front().width, 66.0f, 8.0f);
}

TEST(DetectWords, ReportsMissingModelAndBadDims) {
    OcrPipeline pipeline;
    const GreyInput grey = black_page(8, 8);
    // The missing model is reported before the input shape is looked at.
    auto none = detect_words(pipeline, grey);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), kDetectionModelMissing);

    pipeline.detection_model = testing::identity_model(dims({1, 1, "h", "w"}));
    pipeline.detection_input_shape = dims({1, 1, "h", "w"});
    auto symbolic = detect_words(pipeline, grey);
    ASSERT_FALSE(symbolic.has_value());
    EXPECT_EQ(symbolic.error(), kModelDimsError);
}

TEST(DetectWords, ModelAnswerOfTheWrongShapeIsAnError) {
    OcrPipeline pipeline;
    // The image fills the 16 x 16 input, so all 16 rows and columns are needed and an 8 x 8 answer
    // falls short.
    pipeline.detection_model = testing::constant_model(
        dims({1, 1, 16, 16}), *rt::Tensor::zeros(rt::DType::Float, {1, 1, 8, 8}));
    pipeline.detection_input_shape = dims({1, 1, 16, 16});
    auto boxes = detect_words(pipeline, black_page(16, 16));
    EXPECT_FALSE(boxes.has_value());
}

}  // namespace
}  // namespace veilmark::ocr_engine

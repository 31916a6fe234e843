// The whole pass and the two-pass operation on tiny models: detection answers the grey image
// itself (white pixels are text), recognition always reads the same columns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ocr/service.h"
#include "core/ocr/tiled_pass.h"
#include "core/ocr/two_pass.h"
#include "ocr_engine/tests/models/model_fixtures.h"

namespace veilmark {
namespace {

using ocr_engine::testing::dims;

constexpr std::uint32_t kLabelA = 71;  // 'a'
constexpr std::uint32_t kLabelB = 72;  // 'b'

ocr_engine::OcrPipeline tiny_pipeline(int in_h, int in_w, bool with_recognition = true,
                                      const std::vector<std::uint32_t>& labels = {
                                          kLabelA, kLabelA, 0, kLabelB, 0, 0, 0, 0, 0, 0}) {
    ocr_engine::OcrPipeline p;
    p.detection_input_shape = dims({1, 1, in_h, in_w});
    p.detection_model = ocr_engine::testing::identity_model(p.detection_input_shape);
    if (with_recognition) {
        p.recognition_input_shape = dims({"n", 1, 16, "w"});
        p.recognition_model = ocr_engine::testing::constant_model(
            p.recognition_input_shape, ocr_engine::testing::recognition_scores(labels, 20, 97));
        p.recognition_input = p.recognition_model->graph.input_ids().front();
        p.recognition_output = p.recognition_model->graph.output_ids().front();
    }
    return p;
}

void paint_white(RgbImage& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                 std::uint32_t h) {
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
        for (std::uint32_t x = x0; x < x0 + w; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = p[1] = p[2] = 255;
        }
    }
}

TEST(RunOcrPass, InputChecksComeFirst) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::size_t bytes;
        const char* error;
    };
    const Case kCases[] = {
        {"empty", 0, 0, 0, "channel count is not 1, 3 or 4"},
        {"zero height", 10, 0, 0, "channel count is not 1, 3 or 4"},
        {"250 bytes for 10x10", 10, 10, 250, "data length is not a multiple of `width * height`"},
        {"two channels", 10, 10, 200, "channel count is not 1, 3 or 4"},
    };
    const ocr_engine::OcrPipeline none;
    for (const Case& c : kCases) {
        const std::vector<std::uint8_t> bytes(c.bytes, 0);
        auto out = run_ocr_pass(none, bytes, c.w, c.h, false, 1.0);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
    }
}

TEST(OcrPassPixels, TheImageOrTheDetectionInputItIsPaddedTo) {
    struct Case {
        const char* name;
        int in_h, in_w;  // 0: no detection model
        std::uint32_t w, h;
        std::uint64_t pixels;
    };
    const Case kCases[] = {
        {"smaller than the input", 16, 32, 20, 10, 16 * 32},
        {"larger than the input", 16, 32, 100, 50, 100 * 50},
        {"narrow and tall", 16, 1920, 60, 1'000'000, std::uint64_t{1920} * 1'000'000},
        {"wide and low", 1088, 16, 1'000'000, 60, std::uint64_t{1088} * 1'000'000},
        {"no detection model", 0, 0, 60, 1'000'000, 60 * 1'000'000},
    };
    for (const Case& c : kCases) {
        const ocr_engine::OcrPipeline p =
            c.in_h > 0 ? tiny_pipeline(c.in_h, c.in_w, false) : ocr_engine::OcrPipeline{};
        EXPECT_EQ(ocr_pass_pixels(p, c.w, c.h), c.pixels) << c.name;
    }
}

TEST(RunOcrPass, RefusesAPassOverThePixelLimitBeforeReadingIt) {
    // One pixel wide or high, yet padded to the model's 8192 pixels across a side: one row or
    // column over the limit. The refusal comes before anything of the size is allocated.
    struct Case {
        int in_h, in_w;
        std::uint32_t w, h;
        const char* error;
    };
    const Case kCases[] = {
        {16, 8192, 1, 8193, "the image is too large to read (1 \u00d7 8193)"},
        {8192, 16, 8193, 1, "the image is too large to read (8193 \u00d7 1)"},
    };
    for (const Case& c : kCases) {
        ASSERT_GT(ocr_pass_pixels(tiny_pipeline(c.in_h, c.in_w), c.w, c.h), kMaxPassPixels);
        const std::vector<std::uint8_t> grey(std::size_t{c.w} * c.h, 255);
        auto out = run_ocr_pass(tiny_pipeline(c.in_h, c.in_w), grey, c.w, c.h, false, 1.0);
        ASSERT_FALSE(out.has_value()) << c.error;
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(RunTwoPassOcr, RefusesAnImageOverThePixelLimitBeforeReadingIt) {
    // A page read whole is bounded by its pass; a page read in tiles by its own pixels and by the
    // padded pixels of all its tiles.
    struct Case {
        const char* name;
        int in_h, in_w;
        std::uint32_t w, h;
        const char* error;
    };
    const Case kCases[] = {
        {"read whole", 16, 64, 16'386, 4'097, "the image is too large to read (16386 \u00d7 4097)"},
        {"tall page", 16, 64, 1, 67'108'865, "the image is too large to read (1 \u00d7 67108865)"},
        {"wide page", 16, 64, 67'108'865, 1, "the image is too large to read (67108865 \u00d7 1)"},
        // Few pixels, but each of the many tiles is padded to the whole input.
        {"tall strip", 16, 64, 1, 1'000'000, "the image is too large to read (1 \u00d7 1000000)"},
        {"wide strip", 16, 64, 3'000'000, 1, "the image is too large to read (3000000 \u00d7 1)"},
    };
    for (const Case& c : kCases) {
        // No pixels behind the size: the refusal comes before anything is read.
        RgbImage image;
        image.width = c.w;
        image.height = c.h;
        auto out = run_two_pass_ocr(tiny_pipeline(c.in_h, c.in_w), image);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
    }
}

TEST(RunTwoPassOcr, TallStripKeepsItsFirstPassWhenTheEnlargedTilesExceedTheLimit) {
    // Bands of 1024 rows, each padded to 4096 across: the first pass's tiles fit the limit, the
    // enlarged pass's twice as many do not.
    const ocr_engine::OcrPipeline p = tiny_pipeline(1024, 4096);
    RgbImage img(40, 10'000);
    paint_white(img, 10, 5000, 20, 6);  // read by the first pass
    paint_white(img, 10, 9000, 5, 2);   // only by the second
    const TileAxis axis = tile_axis_for(p, img.width, img.height);
    ASSERT_EQ(axis, TileAxis::Rows);
    ASSERT_LE(tiled_pass_pixels(p, img.width, img.height, axis, false), kMaxPassPixels);
    ASSERT_GT(tiled_pass_pixels(p, img.width, img.height, axis, true), kMaxPassPixels);
    auto out = run_two_pass_ocr(p, img);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->lines.size(), 1u);
    EXPECT_FALSE(out->lines.front().upscaled);
    EXPECT_EQ(out->lines.front().bbox.y, 4997.0);
}

TEST(RunOcrPass, MissingModels) {
    const RgbImage blank(20, 10);
    auto no_detection = run_ocr_pass(ocr_engine::OcrPipeline{}, blank.pixels, 20, 10, false, 1.0);
    ASSERT_FALSE(no_detection.has_value());
    EXPECT_EQ(no_detection.error(), "Detection model not loaded");

    // Checked even when the image has no text at all.
    auto no_recognition =
        run_ocr_pass(tiny_pipeline(16, 32, false), blank.pixels, 20, 10, false, 1.0);
    ASSERT_FALSE(no_recognition.has_value());
    EXPECT_EQ(no_recognition.error(), kRecognitionModelMissing);

    auto empty = run_ocr_pass(tiny_pipeline(16, 32), blank.pixels, 20, 10, false, 1.0);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST(RunOcrPass, ReadsALineWithABoxPerByte) {
    RgbImage img(64, 32);
    paint_white(img, 10, 10, 40, 10);
    for (double scale : {1.0, 2.0}) {
        auto out = run_ocr_pass(tiny_pipeline(32, 64), img.pixels, img.width, img.height,
                                scale == 2.0, scale);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_EQ(out->size(), 1u);
        const OcrLine& line = out->front();
        EXPECT_EQ(line.text, "ab");
        EXPECT_EQ(line.upscaled, scale == 2.0);
        ASSERT_EQ(line.char_boxes.size(), line.text.size());
        // The word box of the 40 x 10 block (its traced border spans 39 x 9, grown by 3 on
        // every side), in loaded-image pixels.
        EXPECT_EQ(line.bbox, (PixelRect{7.0 / scale, 7.0 / scale, 45.0 / scale, 15.0 / scale}));
        for (const PixelRect& b : line.char_boxes) {
            EXPECT_GE(b.x, line.bbox.x);
            EXPECT_GE(b.y, line.bbox.y);
            EXPECT_LE(b.x + b.w, line.bbox.x + line.bbox.w);
            EXPECT_LE(b.y + b.h, line.bbox.y + line.bbox.h);
        }
        EXPECT_LT(line.char_boxes[0].x, line.char_boxes[1].x);
    }
}

TEST(RunOcrPass, AcceptsGreyAndRgbaBytes) {
    std::vector<std::uint8_t> grey(64 * 32, 0);
    std::vector<std::uint8_t> rgba(64 * 32 * 4, 0);
    for (std::uint32_t y = 10; y < 20; ++y) {
        for (std::uint32_t x = 10; x < 50; ++x) {
            grey[y * 64 + x] = 255;
            for (int c = 0; c < 3; ++c) rgba[(y * 64 + x) * 4 + c] = 255;
        }
    }
    for (const auto* bytes : {&grey, &rgba}) {
        auto out = run_ocr_pass(tiny_pipeline(32, 64), *bytes, 64, 32, false, 1.0);
        ASSERT_TRUE(out.has_value()) << out.error();
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ(out->front().text, "ab");
    }
}

// A 5 x 2 block is too small for a word box at its own size (10 x 7 with the margins) but not
// at twice the size, so only the second pass reads it.
RgbImage narrow_page(std::uint32_t width) {
    RgbImage img(width, 8);
    paint_white(img, 100, 1, 5, 2);
    return img;
}

TEST(RunTwoPassOcr, SecondPassOnlyBelowTheWidthLimit) {
    const ocr_engine::OcrPipeline p = tiny_pipeline(16, 3200);
    auto narrow = run_two_pass_ocr(p, narrow_page(1599));
    ASSERT_TRUE(narrow.has_value()) << narrow.error();
    ASSERT_EQ(narrow->lines.size(), 1u);
    EXPECT_TRUE(narrow->lines.front().upscaled);
    EXPECT_NEAR(narrow->lines.front().bbox.x, 100.0, 4.0);

    auto wide = run_two_pass_ocr(p, narrow_page(1600));
    ASSERT_TRUE(wide.has_value()) << wide.error();
    EXPECT_TRUE(wide->lines.empty());
}

TEST(RunTwoPassOcr, MergesDuplicatesAndSortsIntoReadingOrder) {
    RgbImage img(200, 48);
    paint_white(img, 20, 30, 60, 10);  // read by both passes
    paint_white(img, 150, 5, 5, 2);    // only by the second, and higher up
    auto out = run_two_pass_ocr(tiny_pipeline(96, 400), img);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->lines.size(), 2u);
    EXPECT_TRUE(out->lines[0].upscaled);
    EXPECT_LT(out->lines[0].bbox.y, 10.0);
    // The big block's second reading duplicates the first and is dropped.
    EXPECT_FALSE(out->lines[1].upscaled);
    EXPECT_EQ(out->lines[1].bbox.x, 17.0);
    EXPECT_EQ(out->lines[1].bbox.y, 27.0);
    EXPECT_NEAR(out->lines[1].bbox.w, 65.0, 1.0);
}

TEST(RunTwoPassOcr, TallPageReadInBandsGivesEachLineOnce) {
    // 40 x 420 for a 64 x 32 input: bands of 32 rows, about 16 apart. Blocks every 23 rows lie
    // at many offsets to the bands' edges, some across one; each comes out once, with the box a
    // whole-image pass gives it, from the first pass.
    RgbImage img(40, 420);
    std::vector<std::uint32_t> tops;
    for (std::uint32_t y = 12; y + 6 < 420; y += 23) {
        paint_white(img, 10, y, 20, 6);
        tops.push_back(y);
    }
    auto out = run_two_pass_ocr(tiny_pipeline(32, 64), img);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->lines.size(), tops.size());
    for (std::size_t i = 0; i < tops.size(); ++i) {
        const OcrLine& line = out->lines[i];
        EXPECT_EQ(line.text, "ab") << i;
        EXPECT_FALSE(line.upscaled) << i;
        EXPECT_EQ(line.bbox, (PixelRect{7, tops[i] - 3.0, 25, 11})) << i;
    }
}

TEST(RunTwoPassOcr, WidePageGivesARowAcrossStripsAsOneLine) {
    // 400 x 24 for a 64 x 32 input: strips 64 wide, 32 apart, each of which reads its part of
    // the row as "ababababab" spread over the part. The row comes out as one line.
    RgbImage img(400, 24);
    paint_white(img, 10, 9, 380, 6);
    const std::vector<std::uint32_t> spread = {kLabelA, kLabelB, kLabelA, kLabelB, kLabelA,
                                               kLabelB, kLabelA, kLabelB, kLabelA, kLabelB};
    auto out = run_two_pass_ocr(tiny_pipeline(32, 64, true, spread), img);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->lines.size(), 1u);
    const OcrLine& line = out->lines.front();
    EXPECT_FALSE(line.upscaled);
    EXPECT_NEAR(line.bbox.x, 10.0, 4.0);
    EXPECT_NEAR(line.bbox.x + line.bbox.w, 390.0, 4.0);
    ASSERT_EQ(line.char_boxes.size(), line.text.size());
    for (std::size_t i = 1; i < line.char_boxes.size(); ++i)
        EXPECT_GE(line.char_boxes[i].x, line.char_boxes[i - 1].x) << i;
}

TEST(RunTwoPassOcr, AnyPassErrorFailsTheWhole) {
    // The recognition answer has the wrong class count: the error of the pass is the result.
    ocr_engine::OcrPipeline p = tiny_pipeline(32, 64);
    p.recognition_model = ocr_engine::testing::constant_model(
        p.recognition_input_shape, *rt::Tensor::zeros(rt::DType::Float, {10, 20, 50}));
    p.recognition_input = p.recognition_model->graph.input_ids().front();
    p.recognition_output = p.recognition_model->graph.output_ids().front();
    RgbImage img(64, 32);
    paint_white(img, 10, 10, 40, 10);
    auto out = run_two_pass_ocr(p, img);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "output column count (50) does not match alphabet size (97)");
}

}  // namespace
}  // namespace veilmark

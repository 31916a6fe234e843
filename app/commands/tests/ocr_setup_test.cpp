/*
 * Follows OCR set-up from a model directory to a pipeline that reads text. build_ocr_engine runs
 * on files in a scratch directory, which EnvWithModels names through the models variable; a null
 * resolver leaves the resource directory out. assemble_ocr_pipeline is tested by itself on graphs
 * made in memory, where single requirements can be removed. The last tests write model files, and
 * one of them sends an image through ocr_two_pass.
 */
#include "app/commands/ocr_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace veilmark::app {
namespace {

namespace fs = std::filesystem;

class EnvWithModels final : public Environment {
  public:
    explicit EnvWithModels(std::string dir) : dir_(std::move(dir)) {}
    std::optional<std::string> var(const char* name) const override {
        // Everything else is unset, so the result cannot depend on the cache or home directory of
        // the machine.
        if (std::string_view(name) == kModelsEnvVar) return dir_;
        return std::nullopt;
    }
    std::optional<std::string> account_home() const override { return std::nullopt; }

  private:
    std::string dir_;
};

class OcrSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("veilmark-ocr-setup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const char* name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    fs::path dir_;
};

TEST_F(OcrSetupTest, MissingModelsNameTheDirectoryAndBothFiles) {
    const EnvWithModels env(dir_.string());
    write(kDetectionModelFile, "x");  // one present is not enough
    auto built = build_ocr_engine(nullptr, env);
    ASSERT_FALSE(built.has_value());
    // The message lists both files although the detection file is there, so it does not tell which
    // one is absent.
    EXPECT_EQ(built.error().display(),
              "OCR models not found in " + dir_.string() +
                  ". Download text-detection.qmdl and text-recognition.qmdl from " +
                  std::string(model_download_base()) + " into that directory.");
}

TEST_F(OcrSetupTest, UnreadableModelIsAnEngineError) {
    const EnvWithModels env(dir_.string());
    write(kDetectionModelFile, "");
    write(kRecognitionModelFile, "");
    auto built = build_ocr_engine(nullptr, env);
    ASSERT_FALSE(built.has_value());
    // Files that exist but cannot be loaded must be told apart from missing ones: the missing kind
    // asks the user to download, this one reports an engine failure.
    EXPECT_TRUE(std::holds_alternative<OcrError::Engine>(built.error().kind));
    EXPECT_TRUE(built.error().display().starts_with("OCR engine error: "))
        << built.error().display();
}

TEST(OcrError, DisplayTexts) {
    EXPECT_EQ(OcrError::engine("Recognition model not loaded").display(),
              "OCR engine error: Recognition model not loaded");
    // A directory that is not UTF-8 is still shown, with the bad bytes replaced.
    const std::string shown = OcrError::models_missing("/tmp/\xff/m").display();
    EXPECT_TRUE(shown.starts_with("OCR models not found in /tmp/\xef\xbf\xbd/m. ")) << shown;
}

TEST(ModelDownloadBase, IsConfigured) {
    EXPECT_FALSE(model_download_base().empty());
}

}  // namespace
}  // namespace veilmark::app

namespace veilmark::app {
namespace {

// A graph with one input (with or without a declared shape) and optionally one output.
model::LoadedModel model_with(bool input, bool shape, bool output) {
    model::LoadedModel m;
    std::optional<std::vector<rt::Dimension>> dims;
    if (shape)
        dims = std::vector<rt::Dimension>{rt::Dimension::symbolic("n"), rt::Dimension::fixed(1)};
    // The value x is added in each case; the flags decide whether the graph lists it. Without dims
    // it exists but declares no shape, which is a different error from having no input.
    const rt::NodeId in = m.graph.add_value("x", dims, rt::DType::Float);
    if (input) m.graph.set_input_ids({in});
    // Using the input as output gives a graph with no operators. That is enough, since assembly is
    // checked here without running a model.
    if (output) m.graph.set_output_ids({in});
    return m;
}

TEST(AssembleOcrPipeline, ChecksWhatThePassesNeed) {
    struct Case {
        const char* name;
        bool det_input, det_shape, rec_input, rec_shape, rec_output;
        const char* error;  // null: builds
    };
    // Each failing row turns off exactly one flag, so the message can be tied to one missing
    // piece.
    const Case kCases[] = {
        {"complete", true, true, true, true, true, nullptr},
        {"detection without input", false, true, true, true, true, "model has no inputs"},
        {"detection without shape", true, false, true, true, true,
         "model does not specify expected input shape"},
        {"recognition without input", true, true, false, true, true,
         "recognition model has no inputs"},
        {"recognition without shape", true, true, true, false, true,
         "recognition model does not specify input shape"},
        {"recognition without output", true, true, true, true, false,
         "recognition model has no outputs"},
    };
    for (const Case& c : kCases) {
        auto built = assemble_ocr_pipeline(model_with(c.det_input, c.det_shape, true),
                                           model_with(c.rec_input, c.rec_shape, c.rec_output));
        if (c.error == nullptr) {
            ASSERT_TRUE(built.has_value()) << c.name;
            EXPECT_TRUE(built->detection_model.has_value());
            EXPECT_TRUE(built->recognition_model.has_value());
            // 96 characters plus the blank make the 97 classes that write_recognition_model
            // scores.
            EXPECT_EQ(built->alphabet.size(), 96u);
            EXPECT_EQ(built->detection_params.min_box_area, 100.0f);
            EXPECT_EQ(built->detection_params.probability_threshold, 0.2f);
            EXPECT_EQ(built->upscale_below_width, 1600.0);
            EXPECT_EQ(built->duplicate_iou, 0.7);
            EXPECT_FALSE(built->excluded_classes.has_value());
            EXPECT_FALSE(built->debug);
            continue;
        }
        ASSERT_FALSE(built.has_value()) << c.name;
        EXPECT_EQ(built.error().display(), std::string("OCR engine error: ") + c.error) << c.name;
    }
}

TEST(AssembleOcrPipeline, ASecondRecognitionOutputIsTheQuickReading) {
    auto one = assemble_ocr_pipeline(model_with(true, true, true), model_with(true, true, true));
    ASSERT_TRUE(one.has_value());
    // With a single output there is no quick reading: the optional stays empty and does not repeat
    // the full one.
    EXPECT_FALSE(one->recognition_quick_output.has_value());

    // Built without an output so that both can be listed together below. Their order matters: the
    // first becomes the full reading and the second the quick one.
    model::LoadedModel two = model_with(true, true, false);
    const rt::NodeId full = two.graph.add_value("full", std::nullopt, rt::DType::Float);
    const rt::NodeId quick = two.graph.add_value("quick", std::nullopt, rt::DType::Float);
    two.graph.set_output_ids({full, quick});
    auto built = assemble_ocr_pipeline(model_with(true, true, true), std::move(two));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->recognition_output, full);
    EXPECT_EQ(built->recognition_quick_output, quick);
}

}  // namespace
}  // namespace veilmark::app

#include "app/commands/tests/model_files.h"

namespace veilmark::app {
namespace {

TEST_F(OcrSetupTest, ModelFilesToLinesWithCharacterBoxes) {
    const EnvWithModels env(dir_.string());
    // Height comes first here, then width, the reverse of RgbImage(64, 32) below; the two sizes
    // match.
    testing::write_detection_model(dir_ / kDetectionModelFile, 32, 64);
    auto missing = build_ocr_engine(nullptr, env);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(std::holds_alternative<OcrError::ModelsMissing>(missing.error().kind));

    // Added while the program runs: the next set-up finds it.
    testing::write_recognition_model(dir_ / kRecognitionModelFile);
    auto pipeline = build_ocr_engine(nullptr, env);
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error().display();

    RgbImage img(64, 32);
    // The white block covers x 10 to 49 and y 10 to 19, 400 pixels against a minimum box area of
    // 100, and the pass-through detection model marks it as one text region.
    for (std::uint32_t y = 10; y < 20; ++y) {
        for (std::uint32_t x = 10; x < 50; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = p[1] = p[2] = 255;
        }
    }
    auto result = ocr_two_pass(*pipeline, img);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // A second reading of the same block must not show up as a second line.
    ASSERT_EQ(result->lines.size(), 1u);
    // The recognition model votes a, a, blank, b: the repeated a merges, and each remaining
    // character gets one box, not one per column.
    EXPECT_EQ(result->lines[0].text, "ab");
    EXPECT_EQ(result->lines[0].char_boxes.size(), 2u);
    EXPECT_FALSE(result->lines[0].upscaled);

    // Once built, the pipeline no longer needs the files.
    std::filesystem::remove_all(dir_);
    EXPECT_TRUE(ocr_two_pass(*pipeline, img).has_value());
}

TEST_F(OcrSetupTest, BadRecognitionFileDropsBothModels) {
    const EnvWithModels env(dir_.string());
    // The detection file is loadable, so the failure comes from the recognition file; the caller
    // gets an error and no half-filled pipeline.
    testing::write_detection_model(dir_ / kDetectionModelFile, 32, 64);
    write(kRecognitionModelFile, "");
    auto built = build_ocr_engine(nullptr, env);
    ASSERT_FALSE(built.has_value());
    EXPECT_TRUE(built.error().display().starts_with("OCR engine error: "))
        << built.error().display();
}

}  // namespace
}  // namespace veilmark::app

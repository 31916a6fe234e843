/*
 * Builds the OCR pipeline from the two model files and words its failures for the user.
 * build_ocr_engine locates and loads the files, then hands both models to assemble_ocr_pipeline,
 * which checks their declared inputs and outputs before moving them into the pipeline.
 * ocr_two_pass runs a finished pipeline on an image. Failures travel as OcrError: either the
 * directory where files are missing or an engine message, turned into text by display.
 */
#include "app/commands/ocr_setup.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ocr/two_pass.h"
#include "model_format/errors.h"
#include "model_format/model.h"

#ifndef VEILMARK_MODEL_DOWNLOAD_BASE
// Used when the build defines no download place; the text has to read well after "from" in the
// message that display builds.
#define VEILMARK_MODEL_DOWNLOAD_BASE "the Veilmark release page"
#endif

namespace veilmark::app {
namespace {

std::expected<model::LoadedModel, OcrError> load(const std::filesystem::path& path) {
    auto loaded = model::load_model_file(path);
    if (!loaded)
        return std::unexpected(OcrError::engine(model::describe_model_load_error(loaded.error())));
    return std::move(*loaded);
}

// The model must have at least one input, since front() on an empty list is undefined;
// assemble_ocr_pipeline checks that first. The dimensions are copied so that they do not depend on
// the model, which is moved later.
std::optional<std::vector<rt::Dimension>> first_input_shape(const model::LoadedModel& m) {
    const rt::NodeId id = m.graph.input_ids().front();
    auto shape = m.graph.declared_shape(id);
    if (!shape) return std::nullopt;
    return std::vector<rt::Dimension>(shape->begin(), shape->end());
}

}  // namespace

std::string_view model_download_base() {
    return VEILMARK_MODEL_DOWNLOAD_BASE;
}

std::string OcrError::display() const {
    if (const auto* missing = std::get_if<ModelsMissing>(&kind)) {
        // A directory name may hold bytes that are not UTF-8, so it is converted before it joins
        // the message.
        return "OCR models not found in " + utf8_lossy(missing->directory.native()) +
               ". Download " + kDetectionModelFile + " and " + kRecognitionModelFile + " from " +
               std::string(model_download_base()) + " into that directory.";
    }
    return "OCR engine error: " + std::get<Engine>(kind).message;
}

std::expected<ocr_engine::OcrPipeline, OcrError> build_ocr_engine(const ResourceResolver& resolve,
                                                                  const Environment& env) {
    const std::filesystem::path dir = locate_ocr_models(resolve, env);
    const std::filesystem::path detection_path = dir / kDetectionModelFile;
    const std::filesystem::path recognition_path = dir / kRecognitionModelFile;
    // Both files are checked before either is loaded, so a missing recognition model gets the
    // download advice at once, without the detection model being read first. A file that exists
    // but cannot be loaded gives an engine error instead.
    if (!path_exists(detection_path) || !path_exists(recognition_path)) {
        return std::unexpected(OcrError::models_missing(dir));
    }

    auto detection = load(detection_path);
    if (!detection) return std::unexpected(std::move(detection.error()));
    auto recognition = load(recognition_path);
    if (!recognition) return std::unexpected(std::move(recognition.error()));

    return assemble_ocr_pipeline(std::move(*detection), std::move(*recognition));
}

std::expected<ocr_engine::OcrPipeline, OcrError> assemble_ocr_pipeline(
    model::LoadedModel detection, model::LoadedModel recognition) {
    // Each emptiness check must stay ahead of the front() call that depends on it.
    if (detection.graph.input_ids().empty()) {
        return std::unexpected(OcrError::engine("model has no inputs"));
    }
    auto detection_shape = first_input_shape(detection);
    if (!detection_shape) {
        return std::unexpected(OcrError::engine("model does not specify expected input shape"));
    }
    if (recognition.graph.input_ids().empty()) {
        return std::unexpected(OcrError::engine("recognition model has no inputs"));
    }
    auto recognition_shape = first_input_shape(recognition);
    if (!recognition_shape) {
        return std::unexpected(OcrError::engine("recognition model does not specify input shape"));
    }
    if (recognition.graph.output_ids().empty()) {
        return std::unexpected(OcrError::engine("recognition model has no outputs"));
    }

    ocr_engine::OcrPipeline pipeline;
    pipeline.detection_input_shape = std::move(*detection_shape);
    pipeline.recognition_input = recognition.graph.input_ids().front();
    pipeline.recognition_input_shape = std::move(*recognition_shape);
    pipeline.recognition_output = recognition.graph.output_ids().front();
    // A second output is optional. With outputs [7, 9], 7 becomes the main output and 9 the quick
    // one; with [7] alone the quick output is left as the pipeline initialised it.
    if (recognition.graph.output_ids().size() > 1) {
        pipeline.recognition_quick_output = recognition.graph.output_ids()[1];
    }
    // The models are moved last because the ids and shapes above are read from them.
    pipeline.detection_model.emplace(std::move(detection));
    pipeline.recognition_model.emplace(std::move(recognition));
    return pipeline;
}

std::expected<OcrResult, OcrError> ocr_two_pass(const ocr_engine::OcrPipeline& pipeline,
                                                const RgbImage& image) {
    auto result = run_two_pass_ocr(pipeline, image);
    if (!result) return std::unexpected(OcrError::engine(std::move(result.error())));
    return std::move(*result);
}

}  // namespace veilmark::app

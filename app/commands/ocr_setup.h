#pragma once
// Building the OCR engine from the model files, and the errors of OCR as the scan reports them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "app/commands/ocr_models.h"
#include "base/rgb_image.h"
#include "core/ocr/ocr_line.h"
#include "model_format/model.h"
#include "ocr_engine/pipeline.h"

namespace veilmark::app {

// Where the user can fetch the model files; a build setting, only ever shown in a message.
std::string_view model_download_base();

// The failure of the engine set-up or of an OCR run.
struct OcrError {
    struct ModelsMissing {
        std::filesystem::path directory;
    };
    struct Engine {
        std::string message;
    };
    std::variant<ModelsMissing, Engine> kind;

    static OcrError models_missing(std::filesystem::path dir) {
        return {ModelsMissing{std::move(dir)}};
    }
    static OcrError engine(std::string message) { return {Engine{std::move(message)}}; }

    // "OCR models not found in …" or "OCR engine error: …".
    std::string display() const;
};

// Locates the models, loads both and checks that they declare what the passes need. Every
// partly loaded model is dropped on failure.
std::expected<ocr_engine::OcrPipeline, OcrError> build_ocr_engine(const ResourceResolver& resolve,
                                                                  const Environment& env);

// The pipeline from two loaded models, after checking that each declares the input (with its
// shape) and, for recognition, the output that the passes use.
std::expected<ocr_engine::OcrPipeline, OcrError> assemble_ocr_pipeline(
    model::LoadedModel detection, model::LoadedModel recognition);

// The whole OCR of the loaded image, its error in the scan's terms.
std::expected<OcrResult, OcrError> ocr_two_pass(const ocr_engine::OcrPipeline& pipeline,
                                                const RgbImage& image);

}  // namespace veilmark::app

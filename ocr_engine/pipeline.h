#pragma once
// The OCR engine's configuration and models, built once by the command layer and only read by
// the passes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_format/model.h"
#include "ocr_engine/types.h"
#include "runtime/graph.h"
#include "runtime/services.h"
#include "runtime/tensor.h"

namespace veilmark::ocr_engine {

struct DetectionParams {
    float min_box_area = 100.0f;
    float probability_threshold = 0.2f;
};

// Class k of the recognition model is position k - 1 of this text; class 0 is the blank. The
// models were trained on exactly this order, the second "E" included.
inline constexpr std::string_view kDefaultAlphabet =
    " 0123456789!\"#$%&'()*+,-./"
    ":;<=>?@[\\]^_`{|}~EABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(kDefaultAlphabet.size() == 96);

struct OcrPipeline {
    std::optional<model::LoadedModel> detection_model;
    std::vector<rt::Dimension> detection_input_shape;
    DetectionParams detection_params;

    std::optional<model::LoadedModel> recognition_model;
    rt::NodeId recognition_input = 0;
    std::vector<rt::Dimension> recognition_input_shape;
    rt::NodeId recognition_output = 0;
    // A cheaper reading of the same lines (one recogniser where the first output averages
    // several), when the model gives one: lines it reads with confidence keep its reading,
    // the others are read again through `recognition_output`.
    std::optional<rt::NodeId> recognition_quick_output;

    std::string alphabet{kDefaultAlphabet};
    std::optional<std::vector<std::uint32_t>> excluded_classes;
    CtcDecodeMode decode_mode;
    bool debug = false;

    // Settings of the two-pass operation, kept beside the engine.
    double upscale_below_width = 1600.0;
    double duplicate_iou = 0.7;

    // Length of the alphabet in Unicode scalar values.
    std::size_t alphabet_length() const;
    // The alphabet as scalar values; ill-formed UTF-8 becomes U+FFFD.
    std::u32string alphabet_scalars() const;
};

// Runs a model with one input bound and returns the one requested output.
std::expected<rt::Tensor, std::string> run_model(const model::LoadedModel& model, rt::NodeId input,
                                                 rt::Tensor value, rt::NodeId output);

}  // namespace veilmark::ocr_engine

#pragma once
// Text detection: the grey image fitted to the detection model, its probability map mapped back
// onto the image, and the word boxes of the text regions.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ocr_engine/pipeline.h"
#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"
#include "runtime/services.h"

namespace veilmark::ocr_engine {

inline constexpr const char* kDetectionModelMissing = "Detection model not loaded";
inline constexpr const char* kModelDimsError = "failed to get model dims";
// The value of a black pixel: the padding reads as background to the model.
inline constexpr float kDetectionPadValue = -0.5f;

// How an image of height x width is fitted to a model input of in_h x in_w: padded below and
// to the right up to the input size, then resampled when still larger.
struct DetectionFit {
    std::uint32_t in_h = 0;
    std::uint32_t in_w = 0;
    std::uint32_t pad_bottom = 0;
    std::uint32_t pad_right = 0;
    bool resample = false;
};

// The fixed input height and width of a four-dimensional declared shape.
std::expected<DetectionFit, std::string> fit_detection_input(std::span<const rt::Dimension> shape,
                                                             std::uint32_t height,
                                                             std::uint32_t width);

// The probability map [1, 1, height, width] of the image from the model's raw output: the part
// that does not belong to the padding, resampled to the image size when its size differs. When
// no resample is needed the map is made in the output's own storage, without a copy.
std::expected<rt::Tensor, std::string> probability_map(rt::Tensor output, const DetectionFit& fit,
                                                       std::uint32_t height, std::uint32_t width);

// Told as each part of a detection ends: "fit" (the model input made), "model", "map" (the
// probability map of the image) and "trace" (regions to word boxes). Benchmarks time the parts
// with it; a detection without one measures nothing.
class DetectionObserver {
  public:
    virtual void part_done(std::string_view part) = 0;

  protected:
    ~DetectionObserver() = default;
};

// The word boxes of an image, in contour order. The storage the runtime's pool keeps is freed
// before the model runs and cut back after it to what line recognition can use: the model's
// page-sized values would otherwise stay resident through the rest of the pass.
std::expected<std::vector<OrientedBox>, std::string> detect_words(
    const OcrPipeline& pipeline, const GreyInput& grey, DetectionObserver* observer = nullptr);

}  // namespace veilmark::ocr_engine

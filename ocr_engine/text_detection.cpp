#include "ocr_engine/text_detection.h"

#include <algorithm>
#include <array>
#include <string>
#include <new>
#include <utility>

#include "ocr_engine/word_boxes.h"

namespace veilmark::ocr {
namespace {

// A fixed input side beyond this is no detection model of ours; it would make the fitted image
// larger than any screenshot.
constexpr std::size_t kMaxDetectionSide = 16384;

}  // namespace

std::expected<DetectionFit, std::string> fit_detection_input(std::span<const rt::Dimension> shape,
                                                             std::uint32_t height,
                                                             std::uint32_t width) {
    if (shape.size() != 4 || !shape[2].is_fixed() || !shape[3].is_fixed()) {
        return std::unexpected(kModelDimsError);
    }
    const std::size_t in_h = shape[2].size();
    const std::size_t in_w = shape[3].size();
    if (in_h == 0 || in_w == 0 || in_h > kMaxDetectionSide || in_w > kMaxDetectionSide) {
        return std::unexpected(kModelDimsError);
    }
    DetectionFit fit;
    fit.in_h = static_cast<std::uint32_t>(in_h);
    fit.in_w = static_cast<std::uint32_t>(in_w);
    fit.pad_bottom = height < fit.in_h ? fit.in_h - height : 0;
    fit.pad_right = width < fit.in_w ? fit.in_w - width : 0;
    // After padding a side is at least the input size; it is larger only when the image was.
    fit.resample = height > fit.in_h || width > fit.in_w;
    return fit;
}

std::expected<std::vector<float>, std::string> probability_map(const rt::Tensor& output,
                                                               const DetectionFit& fit,
                                                               std::uint32_t height,
                                                               std::uint32_t width) {
    if (output.dtype() != rt::DType::Float) {
        return std::unexpected(std::string("expected detection output of type f32 but it is ") +
                               rt::dtype_name(output.dtype()));
    }
    const rt::Shape& s = output.shape();
    if (s.size() != 4) {
        return std::unexpected(
            "expected detection output to have 4 dims but it has " + std::to_string(s.size()));
    }
    if (s[0] != 1 || s[1] != 1) {
        return std::unexpected("expected detection output to hold one map but its shape is [" + std::to_string(s[0]) +
            ", " + std::to_string(s[1]) + ", " + std::to_string(s[2]) + ", " + std::to_string(s[3]) +
            "]");
    }
    const std::size_t rows = fit.in_h - fit.pad_bottom;
    const std::size_t cols = fit.in_w - fit.pad_right;
    if (s[2] < rows || s[3] < cols) {
        return std::unexpected("detection output of " + std::to_string(s[3]) + "x" + std::to_string(s[2]) +
            " is smaller than the model input region of " + std::to_string(cols) + "x" +
            std::to_string(rows));
    }
    // The region that belongs to the image, copied straight out of the model's answer.
    rt::FloatArray kept{{1, 1, rows, cols}, std::vector<float>(rows * cols)};
    const float* src = output.data<float>();
    for (std::size_t y = 0; y < rows; ++y) {
        std::copy_n(src + y * s[3], cols, kept.data.data() + y * cols);
    }
    // Resampled even when the sizes agree: half-pixel sampling then reproduces the values.
    auto map = rt::resize_bilinear(kept, height, width);
    if (!map) return std::unexpected(std::move(map.error()));
    return std::move(map->data);
}

std::expected<std::vector<OrientedBox>, std::string> detect_words(const OcrPipeline& pipeline,
                                                                  const GreyInput& grey) {
    if (!pipeline.detection_model) return std::unexpected(kDetectionModelMissing);
    const model::LoadedModel& model = *pipeline.detection_model;
    auto fit = fit_detection_input(pipeline.detection_input_shape, grey.height, grey.width);
    if (!fit) return std::unexpected(std::move(fit.error()));
    if (model.graph.input_ids().empty()) return std::unexpected("model has no inputs");
    if (model.graph.output_ids().empty()) return std::unexpected("model has no outputs");

    try {
        // The fitted image is a new array only when padding or resampling makes one.
        const rt::FloatArray* fitted = &grey.pixels;
        rt::FloatArray padded;
        if (fit->pad_bottom > 0 || fit->pad_right > 0) {
            const std::array<std::size_t, 4> begin = {0, 0, 0, 0};
            const std::array<std::size_t, 4> end = {0, 0, fit->pad_bottom, fit->pad_right};
            auto p = rt::pad_constant(*fitted, begin, end, kDetectionPadValue);
            if (!p) return std::unexpected(std::move(p.error()));
            padded = std::move(*p);
            fitted = &padded;
        }
        rt::FloatArray resized;
        if (fit->resample) {
            auto r = rt::resize_bilinear(*fitted, fit->in_h, fit->in_w);
            if (!r) return std::unexpected(std::move(r.error()));
            resized = std::move(*r);
            fitted = &resized;
        }
        auto tensor = to_tensor(*fitted);
        if (!tensor) return std::unexpected(std::move(tensor.error()));
        padded = {};
        resized = {};
        auto output = run_model(model, model.graph.input_ids().front(), std::move(*tensor),
                                model.graph.output_ids().front());
        if (!output) return std::unexpected(std::move(output.error()));
        auto map = probability_map(*output, *fit, grey.height, grey.width);
        if (!map) return std::unexpected(std::move(map.error()));
        return word_boxes_from_probability_map(*map, grey.width, grey.height,
                                               pipeline.detection_params.probability_threshold,
                                               pipeline.detection_params.min_box_area);
    } catch (const std::bad_alloc&) {
        return std::unexpected(kOutOfMemoryError);
    }
}

}  // namespace veilmark::ocr

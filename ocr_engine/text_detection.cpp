#include "ocr_engine/text_detection.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <utility>

#include "ocr_engine/word_boxes.h"
#include "runtime/thread_pool.h"

namespace veilmark::ocr_engine {
namespace {

// A fixed input side beyond this is no detection model of ours; it would make the fitted image
// larger than any screenshot.
constexpr std::size_t kMaxDetectionSide = 8192;

// The model's input tensor: the image padded below and to the right, then resampled when it was
// larger than the input. Padding alone is written straight into the tensor; a page-sized
// intermediate costs more to allocate than to fill.
std::expected<rt::Tensor, std::string> fitted_input(const GreyInput& grey,
                                                    const DetectionFit& fit) {
    const std::size_t h = grey.height;
    const std::size_t w = grey.width;
    if (!fit.resample) {
        const std::size_t in_w = fit.in_w;
        auto tensor = rt::Tensor::uninitialized(rt::DType::Float, {1, 1, fit.in_h, fit.in_w});
        if (!tensor) return tensor;
        float* dst = tensor->mutable_data<float>();
        for (std::size_t y = 0; y < h; ++y) {
            std::copy_n(grey.pixels.data.data() + y * w, w, dst + y * in_w);
            std::fill_n(dst + y * in_w + w, in_w - w, kDetectionPadValue);
        }
        std::fill_n(dst + h * in_w, (fit.in_h - h) * in_w, kDetectionPadValue);
        return tensor;
    }
    const rt::FloatArray* source = &grey.pixels;
    rt::FloatArray padded;
    if (fit.pad_bottom > 0 || fit.pad_right > 0) {
        const std::array<std::size_t, 4> begin = {0, 0, 0, 0};
        const std::array<std::size_t, 4> end = {0, 0, fit.pad_bottom, fit.pad_right};
        auto p = rt::pad_constant(grey.pixels, begin, end, kDetectionPadValue);
        if (!p) return std::unexpected(std::move(p.error()));
        padded = std::move(*p);
        source = &padded;
    }
    auto resized =
        rt::resize_bilinear(*source, fit.in_h, fit.in_w, &rt::ThreadPool::default_pool());
    if (!resized) return std::unexpected(std::move(resized.error()));
    return to_tensor(*resized);
}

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
        return std::unexpected("expected detection output to have 4 dims but it has " +
                               std::to_string(s.size()));
    }
    if (s[0] != 1 || s[1] != 1) {
        return std::unexpected("expected detection output to hold one map but its shape is [" +
                               std::to_string(s[0]) + ", " + std::to_string(s[1]) + ", " +
                               std::to_string(s[2]) + ", " + std::to_string(s[3]) + "]");
    }
    const std::size_t rows = fit.in_h - fit.pad_bottom;
    const std::size_t cols = fit.in_w - fit.pad_right;
    if (s[2] < rows || s[3] < cols) {
        return std::unexpected("detection output of " + std::to_string(s[3]) + "x" +
                               std::to_string(s[2]) +
                               " is smaller than the model input region of " +
                               std::to_string(cols) + "x" + std::to_string(rows));
    }
    // The region that belongs to the image, copied straight out of the model's answer.
    rt::FloatArray kept{{1, 1, rows, cols}, {}};
    kept.data.reserve(rows * cols);
    const float* src = output.data<float>();
    for (std::size_t y = 0; y < rows; ++y) {
        kept.data.insert(kept.data.end(), src + y * s[3], src + y * s[3] + cols);
    }
    // Resampled even when the sizes agree: half-pixel sampling then reproduces the values.
    auto map = rt::resize_bilinear(kept, height, width, &rt::ThreadPool::default_pool());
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
        std::expected<std::vector<float>, std::string> map;
        {
            auto tensor = fitted_input(grey, *fit);
            if (!tensor) return std::unexpected(std::move(tensor.error()));
            auto output = run_model(model, model.graph.input_ids().front(), std::move(*tensor),
                                    model.graph.output_ids().front());
            if (!output) return std::unexpected(std::move(output.error()));
            map = probability_map(*output, *fit, grey.height, grey.width);
        }  // the model's answer is released before the mask is made
        if (!map) return std::unexpected(std::move(map.error()));
        return word_boxes_from_probability_map(*map, grey.width, grey.height,
                                               pipeline.detection_params.probability_threshold,
                                               pipeline.detection_params.min_box_area);
    } catch (const std::bad_alloc&) {
        return std::unexpected(kOutOfMemoryError);
    }
}

}  // namespace veilmark::ocr_engine

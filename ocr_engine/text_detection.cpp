#include "ocr_engine/text_detection.h"

#include <algorithm>
#include <array>
#include <cstring>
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

// What the kept storage of the runtime's pool may hold once the detection model has run: the
// model's page-sized intermediates serve no later stage of the pass, while line recognition
// runs its batches on every core and takes its small tensors from the blocks below this.
constexpr std::size_t kStorageKeptAfterDetection = std::size_t{16} << 20;

// A float tensor of the shape whose elements the caller writes in full: storage the pool kept
// from an earlier run when it has a block that fits, which costs no page faults, else fresh.
std::expected<rt::Tensor, std::string> page_tensor(rt::Shape shape) {
    if (auto kept = rt::ThreadPool::default_pool().reuse(rt::DType::Float, shape))
        return std::move(*kept);
    return rt::Tensor::uninitialized(rt::DType::Float, std::move(shape));
}

// The model's input tensor: the image padded below and to the right, then resampled when it was
// larger than the input. Padding alone, and the resample, are written straight into the
// tensor; a page-sized intermediate costs more to allocate than to fill.
std::expected<rt::Tensor, std::string> fitted_input(const GreyInput& grey,
                                                    const DetectionFit& fit) {
    const std::size_t h = grey.height;
    const std::size_t w = grey.width;
    auto tensor = page_tensor({1, 1, fit.in_h, fit.in_w});
    if (!tensor) return tensor;
    float* dst = tensor->mutable_data<float>();
    if (!fit.resample) {
        const std::size_t in_w = fit.in_w;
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
    rt::resize_bilinear_plane(source->data.data(), source->shape[2], source->shape[3], dst,
                              fit.in_h, fit.in_w, &rt::ThreadPool::default_pool());
    return tensor;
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

std::expected<rt::Tensor, std::string> probability_map(rt::Tensor output, const DetectionFit& fit,
                                                       std::uint32_t height, std::uint32_t width) {
    if (output.dtype() != rt::DType::Float) {
        return std::unexpected(std::string("expected detection output of type f32 but it is ") +
                               rt::dtype_name(output.dtype()));
    }
    const rt::Shape s = output.shape();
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
    if (!output.is_owned()) output = output.clone();
    // The region that belongs to the image, moved to the front of the answer's own storage:
    // each row goes to an address no later than its own, so moving them in order is safe.
    float* data = output.mutable_data<float>();
    if (cols != s[3]) {
        for (std::size_t y = 1; y < rows; ++y)
            std::memmove(data + y * cols, data + y * s[3], cols * sizeof(float));
    }
    output.recast(rt::DType::Float, {1, 1, rows, cols});
    // A map of the image's size is the region itself; the resample would only copy it.
    if (rows == height && cols == width) return output;
    auto map = page_tensor({1, 1, height, width});
    if (!map) return map;
    rt::resize_bilinear_plane(data, rows, cols, map->mutable_data<float>(), height, width,
                              &rt::ThreadPool::default_pool());
    return map;
}

std::expected<std::vector<OrientedBox>, std::string> detect_words(const OcrPipeline& pipeline,
                                                                  const GreyInput& grey,
                                                                  DetectionObserver* observer) {
    auto done = [observer](std::string_view part) {
        if (observer) observer->part_done(part);
    };
    if (!pipeline.detection_model) return std::unexpected(kDetectionModelMissing);
    const model::LoadedModel& model = *pipeline.detection_model;
    auto fit = fit_detection_input(pipeline.detection_input_shape, grey.height, grey.width);
    if (!fit) return std::unexpected(std::move(fit.error()));
    if (model.graph.input_ids().empty()) return std::unexpected("model has no inputs");
    if (model.graph.output_ids().empty()) return std::unexpected("model has no outputs");

    try {
        // Blocks kept from an earlier stage (a previous pass's recognition) are too small for
        // this model's values; they would only add to its peak.
        rt::ThreadPool::default_pool().trim();
        auto tensor = fitted_input(grey, *fit);
        if (!tensor) return std::unexpected(std::move(tensor.error()));
        done("fit");
        auto output = run_model(model, model.graph.input_ids().front(), std::move(*tensor),
                                model.graph.output_ids().front());
        if (!output) return std::unexpected(std::move(output.error()));
        done("model");
        auto map = probability_map(std::move(*output), *fit, grey.height, grey.width);
        // The map has taken what it could of the model's leftovers; the rest would stay through
        // recognition, the pass's longest stage, unused.
        rt::ThreadPool::default_pool().trim_to(kStorageKeptAfterDetection);
        if (!map) return std::unexpected(std::move(map.error()));
        done("map");
        auto boxes =
            word_boxes_from_probability_map(map->values<float>(), grey.width, grey.height,
                                            pipeline.detection_params.probability_threshold,
                                            pipeline.detection_params.min_box_area);
        done("trace");
        return boxes;
    } catch (const std::bad_alloc&) {
        return std::unexpected(kOutOfMemoryError);
    }
}

}  // namespace veilmark::ocr_engine

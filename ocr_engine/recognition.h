#pragma once
// Line recognition: every text line is cut out along its polygon, scaled to the model's height,
// batched by width and read by the recognition model on the runtime's pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ocr_engine/pipeline.h"
#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"
#include "runtime/services.h"

namespace veilmark::ocr_engine {

// Line height used when the model leaves its input height symbolic.
inline constexpr std::uint32_t kDefaultLineHeight = 50;
// Taller line images would make each batch tensor larger than any screenshot line needs.
inline constexpr std::uint32_t kMaxLineHeight = 1024;
inline constexpr std::uint32_t kMinResizedWidth = 10;
inline constexpr std::uint32_t kMaxResizedWidth = 2400;
inline constexpr std::uint32_t kWidthGroupStep = 50;
inline constexpr std::size_t kMaxBatchLines = 20;
// A line the quick reading read any character of with less probability than this is read
// again by the full model.
inline constexpr float kReadAgainBelow = 0.5f;

// Lines that share a group width, in line order.
struct LineBatch {
    std::uint32_t group_width = 0;
    std::vector<RecognitionLine> lines;
};

// H of the model's declared input shape: dimension 2 when fixed, else 50.
std::expected<std::uint32_t, std::string> recognition_input_height(
    std::span<const rt::Dimension> shape);

// Word tops left to right, then bottoms right to left: 4 points per word.
std::vector<PointI> line_polygon(std::span<const OrientedBox> words);

// The width the line image is scaled to at height `height`, 10 to 2400.
std::uint32_t resized_line_width(std::span<const OrientedBox> words, std::uint32_t height);

// `resized_width` rounded up to a multiple of 50.
std::uint32_t group_width(std::uint32_t resized_width);

// Groups by group width, each cut into batches of at most 20 lines in line order.
std::vector<LineBatch> group_lines_by_width(std::vector<RecognitionLine> lines);

// The grey pixels inside the polygon, scaled to [height, resized_width]; everything outside the
// polygon or the page reads as black.
std::expected<rt::FloatArray, std::string> prepare_line_image(const GreyInput& grey,
                                                              std::span<const PointI> polygon,
                                                              std::uint32_t resized_width,
                                                              std::uint32_t height);

// Runs one batch through the model's output `output_node` and decodes it; results in the
// batch's line order, each with its confidence.
std::expected<std::vector<LineRecognition>, std::string> recognize_batch(
    const OcrPipeline& pipeline, LineBatch batch, const GreyInput& grey, std::uint32_t height,
    rt::NodeId output_node);

// One result per line, in the given order; any failing batch fails the whole call. With a quick
// output, every line is read through it first and the unsure ones again through the full one.
std::expected<std::vector<LineRecognition>, std::string> recognize_lines(
    const OcrPipeline& pipeline, const GreyInput& grey, std::span<const TextLine> lines);

}  // namespace veilmark::ocr_engine

#pragma once
// Greedy CTC decoding of the recognition model's class scores.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// Index of the largest score. Equal maxima: the highest index wins. A NaN counts as larger than
// every number, and among NaNs the lowest index wins. An empty span gives 0.
std::uint32_t argmax_class(std::span<const float> scores);

// Collapses per-column labels: a run of equal labels yields one step at its first column, and
// blanks (0) yield none; a label repeated after a blank is a new step.
std::vector<CtcStep> collapse_labels(std::span<const std::uint32_t> labels);

// Decodes every line of one batch. `output` is laid out [columns, batch, classes] as the model
// returns it; line i reads slice i of the batch axis. Excluded classes never win. Each result
// carries its line, its steps, `group_width` as input width and `columns` as output columns.
std::expected<std::vector<LineRecognition>, std::string> decode_batch_outputs(
    std::vector<RecognitionLine> lines, std::span<const float> output, std::uint64_t columns,
    std::uint64_t batch, std::uint64_t classes,
    const std::optional<std::vector<std::uint32_t>>& excluded_classes, CtcDecodeMode mode,
    std::uint64_t group_width);

}  // namespace veilmark::ocr_engine

/*
 * Turns raw class scores into labelled steps: `argmax_class` picks one class per line and column,
 * and `collapse_labels` reduces a line's labels to steps. `decode_batch_outputs` checks mode and
 * shape before it allocates or indexes, and its loops rely on those checks. Its two scratch
 * buffers are reused, with old values overwritten before they are read.
 */
#include "ocr_engine/ctc_decode.h"

#include <cmath>
#include <limits>

#include "base/numeric.h"

namespace veilmark::ocr_engine {

std::uint32_t argmax_class(std::span<const float> scores) {
    std::uint32_t best = 0;
    for (std::size_t k = 1; k < scores.size(); ++k) {
        const float best_v = scores[best];
        if (std::isnan(best_v)) break;  // the first NaN stays
        // `>=` lets a later equal score win: {1, 3, 3} gives 2. NaN needs its own test because
        // comparing with it is false.
        if (std::isnan(scores[k]) || scores[k] >= best_v) best = static_cast<std::uint32_t>(k);
    }
    return best;
}

std::vector<CtcStep> collapse_labels(std::span<const std::uint32_t> labels) {
    std::vector<CtcStep> steps;
    // Starting at the blank makes leading blanks a continued run. Labels 0 5 5 0 5 give {5, 1} and
    // {5, 4}: the blank resets `prev`, so the last 5 is new.
    std::uint32_t prev = 0;
    for (std::size_t t = 0; t < labels.size(); ++t) {
        if (labels[t] == prev) continue;
        prev = labels[t];
        if (prev != 0) steps.push_back({prev, clamp_to<std::uint32_t>(t)});
    }
    return steps;
}

std::expected<std::vector<LineRecognition>, std::string> decode_batch_outputs(
    std::vector<RecognitionLine> lines, std::span<const float> output, std::uint64_t columns,
    std::uint64_t batch, std::uint64_t classes,
    const std::optional<std::vector<std::uint32_t>>& excluded_classes, CtcDecodeMode mode,
    std::uint64_t group_width) {
    if (mode.kind != CtcDecodeKind::Greedy) {
        return std::unexpected(std::string("beam search decoding is not supported"));
    }
    const auto rows = checked_mul(columns, batch);
    const auto total = rows ? checked_mul(*rows, classes) : std::nullopt;
    if (!total || *total != output.size()) {
        return std::unexpected("recognition output of " + std::to_string(output.size()) +
                               " values does not have the shape [" + std::to_string(columns) +
                               ", " + std::to_string(batch) + ", " + std::to_string(classes) + "]");
    }
    if (lines.size() > batch) {
        return std::unexpected("recognition output holds " + std::to_string(batch) +
                               " lines but the batch has " + std::to_string(lines.size()));
    }
    // Zero classes pass the shape test when the output is empty, and the argmax of an empty span
    // is 0, so without this every line would decode as blanks.
    if (classes == 0 && columns > 0) {
        return std::unexpected(std::string("recognition output has no classes"));
    }

    std::vector<float> column_scores(classes);
    std::vector<std::uint32_t> labels(columns);
    std::vector<LineRecognition> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::uint64_t t = 0; t < columns; ++t) {
            const std::span<const float> scores =
                output.subspan((t * batch + i) * classes, classes);
            if (excluded_classes) {
                column_scores.assign(scores.begin(), scores.end());
                for (const std::uint32_t k : *excluded_classes) {
                    if (k < classes) column_scores[k] = -std::numeric_limits<float>::infinity();
                }
                labels[t] = argmax_class(column_scores);
            } else {
                labels[t] = argmax_class(scores);
            }
        }
        out.push_back(
            LineRecognition{std::move(lines[i]), collapse_labels(labels), group_width, columns});
    }
    return out;
}

}  // namespace veilmark::ocr_engine

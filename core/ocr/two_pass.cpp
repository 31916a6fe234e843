#include "core/ocr/two_pass.h"

#include <cstdint>
#include <utility>

#include "core/ocr/duplicates.h"
#include "core/ocr/enlarge.h"
#include "core/ocr/orderings.h"
#include "core/ocr/service.h"
#include "core/ocr/tiled_pass.h"

namespace veilmark {
namespace {

// A page too tall or too wide for the detector to read whole, read pass by pass in tiles. Each
// tile is padded to the detector's input on its own, so a strip a few pixels across costs a whole
// input per tile: a pass is bounded by the pixels of all its tiles, not by the image's, and
// refused before any tile is read. As for a page read whole, a narrow page whose enlarged pass
// would exceed the bound keeps the lines of its first.
std::expected<OcrResult, std::string> run_tiled_two_pass(const ocr_engine::OcrPipeline& pipeline,
                                                         const RgbImage& image, TileAxis axis) {
    // The image's own pixels first: they bound the plan the tiles' sum is made from.
    if (std::uint64_t{image.width} * image.height > kMaxPassPixels ||
        tiled_pass_pixels(pipeline, image.width, image.height, axis, false) > kMaxPassPixels)
        return std::unexpected(too_large_to_read(image.width, image.height));
    auto first = run_tiled_pass(pipeline, image, axis, false);
    if (!first) return std::unexpected(std::move(first.error()));
    std::vector<OcrLine> lines = std::move(*first);
    if (static_cast<double>(image.width) < pipeline.upscale_below_width &&
        tiled_pass_pixels(pipeline, image.width, image.height, axis, true) <= kMaxPassPixels) {
        auto second = run_tiled_pass(pipeline, image, axis, true);
        if (!second) return std::unexpected(std::move(second.error()));
        lines = merge_ocr_passes(std::move(lines), std::move(*second), pipeline.duplicate_iou);
    }
    sort_ocr_lines(lines);
    return OcrResult{std::move(lines)};
}

}  // namespace

std::vector<OcrLine> merge_ocr_passes(std::vector<OcrLine> first, std::vector<OcrLine> second,
                                      double duplicate_iou) {
    std::vector<OcrLine> merged = std::move(first);
    merged.reserve(merged.size() + second.size());
    for (OcrLine& line : second) {
        if (!duplicates_kept_lines(line, merged, duplicate_iou)) merged.push_back(std::move(line));
    }
    return merged;
}

std::expected<OcrResult, std::string> run_two_pass_ocr(const ocr_engine::OcrPipeline& pipeline,
                                                       const RgbImage& image) {
    const TileAxis axis = tile_axis_for(pipeline, image.width, image.height);
    if (axis != TileAxis::None) return run_tiled_two_pass(pipeline, image, axis);

    auto first = run_ocr_pass(pipeline, image.pixels, image.width, image.height, false, 1.0);
    if (!first) return std::unexpected(std::move(first.error()));

    std::vector<OcrLine> lines = std::move(*first);
    // A narrow image too large to enlarge within the pass limit keeps its first-pass lines: it
    // was read at full size, and refusing it would lose every line. The first pass held the
    // image within that limit, so twice either side still fits 32 bits.
    const std::uint64_t enlarged_pixels =
        ocr_pass_pixels(pipeline, image.width * 2, image.height * 2);
    if (static_cast<double>(image.width) < pipeline.upscale_below_width &&
        enlarged_pixels <= kMaxPassPixels) {
        std::vector<OcrLine> second_lines;
        {
            auto enlarged = enlarge_2x_lanczos3(image);
            if (!enlarged) return std::unexpected(std::move(enlarged.error()));
            auto second = run_ocr_pass(pipeline, enlarged->pixels, enlarged->width,
                                       enlarged->height, true, 2.0);
            if (!second) return std::unexpected(std::move(second.error()));
            second_lines = std::move(*second);
        }  // the enlargement is released before the merge
        lines = merge_ocr_passes(std::move(lines), std::move(second_lines), pipeline.duplicate_iou);
    }
    sort_ocr_lines(lines);
    return OcrResult{std::move(lines)};
}

}  // namespace veilmark

#pragma once
// One OCR pass over an image read in tiles: each tile cut out, and enlarged for the second pass,
// on its own, so that only one tile's buffers are held at a time.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/rgb_image.h"
#include "core/ocr/ocr_line.h"
#include "core/ocr/tiles.h"
#include "ocr_engine/pipeline.h"

namespace veilmark {

// How the pipeline's detector reads a width x height image: whole (also when the detector has
// no usable input shape, so that the whole pass reports that) or in tiles along an axis.
TileAxis tile_axis_for(const ocr_engine::OcrPipeline& pipeline, std::uint32_t width,
                       std::uint32_t height);

// The pixels a pass over a width x height image (2x enlarged when `upscaled`) cut along `axis`
// works on: every tile's pass pixels (ocr_pass_pixels), each tile padded to the detector's input
// on its own, summed. A strip one pixel wide costs a whole detector input per tile, so this, not
// the image's own pixels, measures what the pass reads.
std::uint64_t tiled_pass_pixels(const ocr_engine::OcrPipeline& pipeline, std::uint32_t width,
                                std::uint32_t height, TileAxis axis, bool upscaled);

// The lines of one pass over `image` (2x enlarged when `upscaled`) cut along `axis`, in pixels
// of the image, or the error of the first tile that failed.
std::expected<std::vector<OcrLine>, std::string> run_tiled_pass(
    const ocr_engine::OcrPipeline& pipeline, const RgbImage& image, TileAxis axis, bool upscaled);

}  // namespace veilmark

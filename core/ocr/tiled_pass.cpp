/*
 * Cuts a long image into overlapping bands or strips, runs OCR on each tile in turn and merges the
 * lines into one list. The caller first gets an axis, can price the pass with it, and then runs
 * it; pricing and running build their tile plan from the same inputs, so the price covers the
 * tiles that are read. Plans are made in pass pixels, which are twice the image's when enlarging,
 * while tile cutting, line positions and merging use image pixels. A failing tile ends the pass
 * with its error.
 */
#include "core/ocr/tiled_pass.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "core/ocr/enlarge.h"
#include "core/ocr/service.h"
#include "ocr_engine/preprocess.h"
#include "ocr_engine/text_detection.h"

namespace veilmark {
namespace {

// Source pixels kept around a tile before it is enlarged: the enlargement's kernel reaches three
// source pixels either side, so the tile's own pixels come out as in the enlarged whole image.
constexpr std::uint32_t kEnlargeMargin = 4;

// The rectangle must lie inside the image, as nothing is checked here. Rows are copied one by one
// because a part of the width is not contiguous in memory.
RgbImage crop(const RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
              std::uint32_t h) {
    RgbImage out(w, h);
    for (std::uint32_t r = 0; r < h; ++r)
        std::memcpy(out.row(r), image.at(x, y + r), std::size_t{w} * 3);
    return out;
}

// The 2x enlargement of the source rectangle (x, y, w, h), cut out of an enlargement of it and
// a margin around it.
std::expected<RgbImage, std::string> enlarged_crop(const RgbImage& image, std::uint32_t x,
                                                   std::uint32_t y, std::uint32_t w,
                                                   std::uint32_t h) {
    // Taking the smaller of x and the margin keeps the unsigned subtraction from wrapping: x = 2
    // gives 0, x = 100 gives 96. The far sides stop at the image's edge.
    const std::uint32_t x0 = x - std::min(x, kEnlargeMargin);
    const std::uint32_t y0 = y - std::min(y, kEnlargeMargin);
    const std::uint32_t x1 = std::min(image.width, x + w + kEnlargeMargin);
    const std::uint32_t y1 = std::min(image.height, y + h + kEnlargeMargin);
    auto enlarged = enlarge_2x_lanczos3(crop(image, x0, y0, x1 - x0, y1 - y0));
    if (!enlarged) return std::unexpected(std::move(enlarged.error()));
    // The margin really taken, doubled, is where the tile starts. For y = 100 and h = 726 inside a
    // taller image, rows 96 to 830 become 1468 rows, and 1452 are kept from row 8.
    return crop(*enlarged, (x - x0) * 2, (y - y0) * 2, w * 2, h * 2);
}

// Line and character boxes must move together, since merging compares them with tile bounds given
// in the image's coordinates.
void place(std::vector<OcrLine>& lines, double dx, double dy) {
    for (OcrLine& line : lines) {
        line.bbox.x += dx;
        line.bbox.y += dy;
        for (PixelRect& box : line.char_boxes) {
            box.x += dx;
            box.y += dy;
        }
    }
}

}  // namespace

TileAxis tile_axis_for(const ocr_engine::OcrPipeline& pipeline, std::uint32_t width,
                       std::uint32_t height) {
    // The height goes before the width here, the reverse of choose_tile_axis.
    const auto fit = ocr_engine::fit_detection_input(pipeline.detection_input_shape, height, width);
    if (!fit) return TileAxis::None;
    return choose_tile_axis(width, height, fit->in_w, fit->in_h);
}

std::uint64_t tiled_pass_pixels(const ocr_engine::OcrPipeline& pipeline, std::uint32_t width,
                                std::uint32_t height, TileAxis axis, bool upscaled) {
    const std::uint64_t factor = upscaled ? 2 : 1;
    const std::uint64_t pass_w = width * factor;
    const std::uint64_t pass_h = height * factor;
    // Sides beyond 32 bits would be truncated by the casts below, so the cost becomes the largest
    // value instead.
    if (pass_w > UINT32_MAX || pass_h > UINT32_MAX) return UINT64_MAX;
    const auto fit = ocr_engine::fit_detection_input(pipeline.detection_input_shape, 1, 1);
    // Without a usable input shape the first tile's pass fails before detection.
    if (!fit) return pass_w * pass_h;
    const TilePlan plan =
        plan_tiles(axis, static_cast<std::uint32_t>(pass_w), static_cast<std::uint32_t>(pass_h),
                   fit->in_w, fit->in_h, static_cast<std::uint32_t>(factor));
    const bool rows = axis == TileAxis::Rows;
    std::uint64_t sum = 0;
    for (const TileSpan& span : plan.tiles) {
        const std::uint32_t length = span.end - span.begin;
        // A band spans the full pass width and a strip the full pass height; only the other side
        // comes from the plan.
        sum += rows ? ocr_pass_pixels(pipeline, static_cast<std::uint32_t>(pass_w), length)
                    : ocr_pass_pixels(pipeline, length, static_cast<std::uint32_t>(pass_h));
    }
    return sum;
}

std::expected<std::vector<OcrLine>, std::string> run_tiled_pass(
    const ocr_engine::OcrPipeline& pipeline, const RgbImage& image, TileAxis axis, bool upscaled) {
    const auto fit = ocr_engine::fit_detection_input(pipeline.detection_input_shape, 1, 1);
    if (!fit) return std::unexpected(std::move(fit.error()));
    const std::uint32_t factor = upscaled ? 2 : 1;
    const bool rows = axis == TileAxis::Rows;
    try {
        // Passing factor as the alignment keeps tile starts even when enlarging, so halving them
        // below loses nothing.
        const TilePlan plan = plan_tiles(axis, image.width * factor, image.height * factor,
                                         fit->in_w, fit->in_h, factor);
        std::vector<TileLines> tiles;
        tiles.reserve(plan.tiles.size());
        for (const TileSpan& span : plan.tiles) {
            // The tile in pixels of the image.
            const std::uint32_t begin = span.begin / factor;
            // An enlarged band of 1452 pass rows is 726 image rows.
            const std::uint32_t length = (span.end - span.begin) / factor;
            const std::uint32_t x = rows ? 0 : begin;
            const std::uint32_t y = rows ? begin : 0;
            const std::uint32_t w = rows ? image.width : length;
            const std::uint32_t h = rows ? length : image.height;
            std::expected<std::vector<OcrLine>, std::string> lines;
            if (upscaled) {
                auto tile = enlarged_crop(image, x, y, w, h);
                if (!tile) return std::unexpected(std::move(tile.error()));
                lines = run_ocr_pass(pipeline, tile->pixels, tile->width, tile->height, true, 2.0);
            } else if (rows) {
                // A band of whole rows is read where it lies.
                const std::span<const std::uint8_t> band(image.row(y),
                                                         std::size_t{h} * image.stride());
                lines = run_ocr_pass(pipeline, band, w, h, false, 1.0);
            } else {
                // Unlike a band, a strip's rows are not adjacent in the image, so it needs its own
                // copy.
                const RgbImage tile = crop(image, x, y, w, h);
                lines = run_ocr_pass(pipeline, tile.pixels, w, h, false, 1.0);
            }
            // Lines from earlier tiles are dropped too, so a caller never gets a partial page as a
            // result.
            if (!lines) return std::unexpected(std::move(lines.error()));
            place(*lines, x, y);
            tiles.push_back({static_cast<double>(begin), static_cast<double>(begin + length),
                             std::move(*lines)});
        }
        // Dividing by factor turns the plan's scale into image pixels: 4/3 for a page enlarged to
        // 2560 wide becomes 2/3.
        return merge_tile_lines(axis, std::move(tiles), plan.scale / factor,
                                pipeline.duplicate_iou);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ocr_engine::kOutOfMemoryError);
    }
}

}  // namespace veilmark

#pragma once
// The burn engine: writes redaction regions into the pixels of a copy of an image.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/rgb_image.h"
#include "core/redaction/region.h"

namespace veilmark {

class LabelFont;

// The integer, half-open pixel area of a region, clamped to the image on the right and bottom.
struct PixelBounds {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool contains(std::uint32_t px, std::uint32_t py) const {
        return x0 <= px && px < x1 && y0 <= py && py < y1;
    }
    bool operator==(const PixelBounds&) const = default;
};

// Region coordinates come from the page as JSON numbers; NaN, infinities and huge values all
// saturate instead of reaching an undefined conversion.
PixelBounds pixel_bounds(const RedactionRegion& region, std::uint32_t width, std::uint32_t height);

// Bounds of every protected, non-empty region, in list order.
std::vector<PixelBounds> protected_bounds(std::span<const RedactionRegion> regions,
                                          std::uint32_t width, std::uint32_t height);

bool is_protected_pixel(std::span<const PixelBounds> protected_list, std::uint32_t px,
                        std::uint32_t py);

std::uint8_t fill_value(FillColour fill);

void fill_rect(RgbImage& image, PixelBounds bounds, std::array<std::uint8_t, 3> colour,
               std::span<const PixelBounds> protected_list);

void paste_patch(RgbImage& image, PixelBounds bounds, const RgbImage& patch,
                 std::span<const PixelBounds> protected_list);

// Gaussian blur (sigma 20, 131 taps, edge replication) of the source around the bounds; the
// patch has the size of the bounds.
RgbImage blur_patch(const RgbImage& source, PixelBounds bounds);

// 12 x 12 block means (truncated) of the source under the bounds.
RgbImage pixelate_patch(const RgbImage& source, PixelBounds bounds);

// The part of blur_patch or pixelate_patch under `part`, a box inside the bounds, computed alone:
// every pixel equals the whole patch's pixel at the same place.
RgbImage blur_part(const RgbImage& source, PixelBounds bounds, PixelBounds part);
RgbImage pixelate_part(const RgbImage& source, PixelBounds bounds, PixelBounds part);

// The burned copy of `source`. `font` may be null: labeled regions then get their fill only.
RgbImage burn_regions(const LabelFont* font, const RgbImage& source,
                      std::span<const RedactionRegion> regions);

}  // namespace veilmark

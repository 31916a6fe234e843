/*
 * Builds inputs for the burning tests: an image whose pixels depend on nothing but their
 * coordinates, and a region filled from plain arguments. Two calls with the same size give
 * identical images.
 */
#pragma once
// Synthetic screenshots for the burning tests: dark text-like strokes on a light background,
// with a slow colour gradient so every pixel differs from its neighbours.

#include <cstdint>

#include "base/rgb_image.h"
#include "core/redaction/region.h"

namespace veilmark::test {

inline RgbImage screenshot(std::uint32_t w, std::uint32_t h) {
    RgbImage img(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            // Strokes fill rows 3 to 10 of each 14-row band and skip every third 40 px column,
            // such as x 80 to 119. Their channels stay within 20 to 62 and the background within
            // 190 to 249, so no cast wraps.
            const bool stroke =
                (y % 14) >= 3 && (y % 14) <= 10 && ((x * 7 + y * 3) % 11) < 4 && (x / 40) % 3 != 2;
            p[0] = stroke ? static_cast<std::uint8_t>(20 + x % 17)
                          : static_cast<std::uint8_t>(200 + (x + y) % 50);
            p[1] = stroke ? static_cast<std::uint8_t>(30 + y % 13)
                          : static_cast<std::uint8_t>(210 + (x * 3) % 40);
            p[2] = stroke ? static_cast<std::uint8_t>(40 + (x ^ y) % 23)
                          : static_cast<std::uint8_t>(190 + (y * 5) % 60);
        }
    }
    return img;
}

inline RedactionRegion region(double x, double y, double w, double h, StyleKind style,
                              FillColour fill = FillColour::Black, bool is_protected = false) {
    RedactionRegion r;
    // The id is the same for each region built here, so a test that needs distinct ids must set
    // them itself.
    r.id = "00000000-0000-4000-8000-000000000000";
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.style = style;
    r.fill = fill;
    r.is_protected = is_protected;
    return r;
}

}  // namespace veilmark::test

#pragma once
// Pseudonym labels drawn into labeled regions: fitted to the region, centred, and set as hard
// text pixels (no blending) wherever a glyph covers at least half a pixel.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rgb_image.h"
#include "core/redaction/engine.h"
#include "core/redaction/label_font.h"
#include "core/redaction/protection_mask.h"
#include "core/redaction/region.h"

namespace veilmark {

// Width in pixels of `text` at pixel size `size`.
double measure_text(const LabelFont& font, std::string_view text, double size);

struct FittedLabel {
    std::string text;
    double size = 0.0;
};

// The text and size a label is drawn with in a region of bw x bh pixels.
FittedLabel fit_label(const LabelFont& font, std::string_view label, std::uint32_t bw,
                      std::uint32_t bh);

// Coverage of each pixel of a w x h grid by a closed outline (already in grid coordinates,
// y down), from 0 to 1; row-major.
std::vector<float> rasterize_coverage(const std::vector<OutlineCommand>& commands, std::uint32_t w,
                                      std::uint32_t h);

void draw_label(RgbImage& image, const LabelFont& font, std::string_view label, PixelBounds bounds,
                FillColour fill, const ProtectionMask& protected_mask);

}  // namespace veilmark

#pragma once
// The 2x enlargement of the second OCR pass.

#include <expected>
#include <string>

#include "base/rgb_image.h"

namespace veilmark {

// Separable Lanczos3 resampling to exactly twice the width and height: vertical first into a
// float image, then horizontal, rounded and clamped to 8 bits at the end. Fails only when the
// enlarged image cannot be held in memory.
std::expected<RgbImage, std::string> enlarge_2x_lanczos3(const RgbImage& image);

}  // namespace veilmark

#pragma once
// PNG writer: 8-bit RGB, only IHDR, IDAT and IEND, adaptive filters, fast deflate.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/rgb_image.h"

namespace veilmark {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbImage& image);

}  // namespace veilmark

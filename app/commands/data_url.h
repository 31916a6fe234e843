#pragma once
// Images travel to the page as PNG data URLs.

#include <expected>
#include <string>

#include "base/rgb_image.h"

namespace veilmark::app {

// "data:image/png;base64," and the padded standard Base64 of the image's PNG (8-bit RGB). The
// error is the encoder's display text ("encode failed: …" or "io error: …").
std::expected<std::string, std::string> png_data_url(const RgbImage& image);

}  // namespace veilmark::app

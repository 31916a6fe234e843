#pragma once
// Images travel to the page as PNG data URLs.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/rgb_image.h"

namespace veilmark::app {

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// "data:image/png;base64," and the padded standard Base64 of the image's PNG (8-bit RGB). The
// error is the encoder's display text ("encode failed: …" or "io error: …").
std::expected<std::string, std::string> png_data_url(const RgbImage& image);

// The same URL when it is no longer than `max_length`, else none; the encoding stops as soon as
// the URL would be longer. The PNG is written into the URL as it is made, so the whole file is
// never held beside it.
std::expected<std::optional<std::string>, std::string> png_data_url_within(const RgbImage& image,
                                                                           std::size_t max_length);

}  // namespace veilmark::app

#pragma once
// PNG writer: 8-bit RGB, only IHDR, IDAT and IEND, adaptive filters, fast deflate.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/rgb_image.h"

namespace veilmark {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbImage& image);

// Takes the file in order, a piece at a time; answering false stops the encoding.
using PngSink = std::function<bool(std::span<const std::uint8_t>)>;

// The same file as encode_png, handed to `sink` while it is made, so that the whole file is
// never held: true once all of it went out, false when the sink stopped it.
std::expected<bool, std::string> encode_png_to(const RgbImage& image, const PngSink& sink);

// No image's file is longer: its rows stored uncompressed, and the chunks around them.
std::size_t png_size_bound(const RgbImage& image);

}  // namespace veilmark

#pragma once
// Decoding of the PNG and JPEG files a user opens into the program's RGB image.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/rgb_image.h"

namespace veilmark {

// Largest image accepted, in pixels (about 400 MiB of RGB). Screenshots of the largest
// multi-monitor desktops stay far below it; a file declaring more is refused before any pixel
// buffer is allocated, so a tiny crafted file cannot make us allocate gigabytes.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 27;

// Decodes PNG or JPEG bytes (told apart by their signature). Transparency is dropped, grey and
// palette images are expanded, 16-bit samples reduced to 8 bits.
std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes);

std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> bytes);
std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> bytes);

// Reads a file and decodes it.
std::expected<RgbImage, std::string> decode_image_file(const std::string& path);

}  // namespace veilmark

#pragma once
// Decoding of the PNG and JPEG files a user opens into the program's RGB image.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/rgb_image.h"

namespace veilmark {

// Largest decoded image accepted, counted in the decoder's own output before conversion to RGB:
// width x height x channels x bytes per sample. An image declaring more is refused with
// kMemoryLimitText before any pixel buffer is allocated, so a tiny crafted file cannot make us
// allocate gigabytes.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{512} << 20;
inline constexpr std::string_view kMemoryLimitText = "Memory limit exceeded";

// Largest PNG chunk read into memory. No ancillary chunk is ever kept, so the largest chunk the
// decoder holds is a palette; a chunk declaring more is refused instead of read, whatever length
// its header claims.
inline constexpr std::uint64_t kMaxPngChunkBytes = std::uint64_t{8} << 20;

// Most scans a JPEG may hold. Each scan of a multi-scan file passes over every block of its
// components, however few bytes it holds, so the work is scans times image size: a 16-megapixel
// image costs several milliseconds a scan. Encoders write a dozen scans or so. A file with more
// is refused when the decoder reaches the next scan.
inline constexpr int kMaxJpegScans = 100;

// Whether bytes can begin a file the PNG decoder (its eight-byte signature) or the JPEG decoder
// (a start-of-image marker) goes on with. Each decoder refuses any other start at its first
// step, whatever follows, so decoding just the first kSignatureBytes of such a file gives the
// same error as decoding all of it.
inline constexpr std::size_t kSignatureBytes = 8;
bool starts_as_png(std::span<const std::uint8_t> bytes);
bool starts_as_jpeg(std::span<const std::uint8_t> bytes);

// Decodes PNG or JPEG bytes (told apart by their signature). Transparency is dropped with the
// colour kept, grey and palette images are expanded, 16-bit samples rounded to 8 bits, CMYK and
// YCCK JPEGs converted to RGB. A JPEG whose data ends early or is corrupt is refused rather than
// completed with invented pixels.
std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes);

std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> bytes);
std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> bytes);

// Reads a file and decodes it, telling the format by the file's signature.
std::expected<RgbImage, std::string> decode_image_file(const std::string& path);

// The extension of a path's last component (a final "/" ignored): the text after its last ".".
// None when the component has no ".", when its only "." is its first character, when the "."
// is its last character, and for "..".
std::optional<std::string_view> path_extension(std::string_view path);

// Opens an image the user named. The decoder is chosen by the file name's extension alone, never
// by the contents. The error is a display text without a prefix: the system's description when
// the file cannot be opened or read, a sentence naming an unknown or unsupported format,
// kMemoryLimitText, or the decoder's description of malformed data.
std::expected<RgbImage, std::string> decode_image_path(const std::string& path);

}  // namespace veilmark

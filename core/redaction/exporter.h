#pragma once
// Encoding of exported and previewed images. The bytes carry pixels only: no colour profile,
// no EXIF, no text.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/rgb_image.h"

namespace veilmark {

enum class ImageFormat : std::uint8_t { Png, Jpeg };

struct ExportError {
    enum class Kind : std::uint8_t { Encode, Io };
    Kind kind = Kind::Encode;
    std::string message;  // the encoder's message, or the I/O error's display text

    static ExportError encode(std::string m) { return {Kind::Encode, std::move(m)}; }
    static ExportError io(std::string m) { return {Kind::Io, std::move(m)}; }
};

std::string describe_export_error(const ExportError& error);

// `quality` (0..1) matters for JPEG only.
std::expected<std::vector<std::uint8_t>, ExportError> export_image_bytes(const RgbImage& image,
                                                                         ImageFormat format,
                                                                         double quality);

}  // namespace veilmark

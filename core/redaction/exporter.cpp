/*
 * Encodes an image to PNG or JPEG bytes in memory, and words export failures for display.
 */
#include "core/redaction/exporter.h"

#include "core/redaction/jpeg_encoder.h"
#include "core/redaction/png_encoder.h"

namespace veilmark {

std::string describe_export_error(const ExportError& error) {
    switch (error.kind) {
        case ExportError::Kind::Encode:
            return "encode failed: " + error.message;
        case ExportError::Kind::Io:
            return "io error: " + error.message;
    }
    // Reached only when kind holds no named enumerator; the message then goes out unprefixed.
    return error.message;
}

std::expected<std::vector<std::uint8_t>, ExportError> export_image_bytes(const RgbImage& image,
                                                                         ImageFormat format,
                                                                         double quality) {
    // Any format but Jpeg takes the PNG branch, where quality is not read.
    auto bytes = format == ImageFormat::Jpeg
                     ? encode_jpeg(image, jpeg_quality_from_fraction(quality))
                     : encode_png(image);
    if (!bytes) return std::unexpected(ExportError::encode(std::move(bytes.error())));
    // Without the move, the whole encoded buffer would be copied into the result.
    return std::move(*bytes);
}

}  // namespace veilmark

#include "app/commands/data_url.h"

#include "app/commands/base64.h"
#include "core/redaction/exporter.h"

namespace veilmark::app {

std::expected<std::string, std::string> png_data_url(const RgbImage& image) {
    auto png = export_image_bytes(image, ImageFormat::Png, 1.0);
    if (!png) return std::unexpected(describe_export_error(png.error()));
    return "data:image/png;base64," + base64_encode(*png);
}

}  // namespace veilmark::app

#include "app/commands/data_url.h"

#include <algorithm>
#include <limits>
#include <span>

#include "app/commands/base64.h"
#include "core/redaction/exporter.h"
#include "core/redaction/png_encoder.h"

namespace veilmark::app {

std::expected<std::string, std::string> png_data_url(const RgbImage& image) {
    auto url = png_data_url_within(image, std::numeric_limits<std::size_t>::max());
    if (!url) return std::unexpected(std::move(url.error()));
    return std::move(**url);
}

std::expected<std::optional<std::string>, std::string> png_data_url_within(const RgbImage& image,
                                                                           std::size_t max_length) {
    std::string url(kPngDataUrlPrefix);
    // Room for the longest URL the image can give, or the longest allowed: the text is never
    // moved while it grows, and pages of it that are never written are never touched.
    url.reserve(std::min(max_length, url.size() + base64_length(png_size_bound(image))));
    Base64Appender base64(url);
    const auto written = encode_png_to(image, [&](std::span<const std::uint8_t> piece) {
        if (kPngDataUrlPrefix.size() + base64_length(base64.taken() + piece.size()) > max_length)
            return false;
        base64.append(piece);
        return true;
    });
    if (!written)
        return std::unexpected(describe_export_error(ExportError::encode(written.error())));
    if (!*written) return std::nullopt;
    base64.finish();
    if (url.size() < url.capacity() / 2) url.shrink_to_fit();
    return url;
}

}  // namespace veilmark::app

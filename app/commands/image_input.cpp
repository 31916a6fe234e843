/*
 * Turns an opened file or pasted clipboard pixels into the session's current image, and converts
 * between RGBA clipboard pixels and the program's RGB. open_image and paste_image each obtain an
 * RgbImage and end in load, which builds the PNG data URL first and takes the session lock only to
 * swap the state. A failure before that swap returns error text and leaves the session as it was.
 * clipboard_from_rgb and clipboard_png serve the way out and touch no session.
 */
#include "app/commands/image_input.h"

#include <limits>
#include <string_view>
#include <utility>

#include "app/commands/data_url.h"
#include "base/numeric.h"
#include "core/redaction/exporter.h"
#include "imageio/decode.h"

namespace veilmark::app {
namespace {

constexpr const char* kNoClipboardImage = "No image on the clipboard";
constexpr const char* kMalformedClipboardImage = "Malformed clipboard image";
// The same bound on decoded pixel data as for files: a clipboard owner that declares a huge
// image must not make us allocate it.
constexpr std::uint64_t kMaxClipboardBytes = std::uint64_t{512} << 20;

// `refusal_prefix` goes in front of the text of an image too large to show.
std::expected<LoadedImage, std::string> load(AppState& state, RgbImage image,
                                             std::optional<std::string> session_path,
                                             std::string answer_path,
                                             std::string_view refusal_prefix) {
    // The outer result fails when encoding fails; an empty inner value means the URL would exceed
    // the limit. Only the second case gets refusal_prefix.
    auto data_url = png_data_url_within(image, kMaxShownDataUrlBytes);
    if (!data_url) return std::unexpected(std::move(data_url.error()));
    if (!*data_url)
        return std::unexpected(std::string(refusal_prefix) +
                               too_large_to_show(image.width, image.height));
    // Copied out because image is moved into the session below while the answer still reports its
    // size.
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;

    auto session = state.session.lock();
    // The revision in the answer is read under this same hold, so it names this image even when
    // another load follows at once.
    session->revision += 1;
    session->image = std::move(image);
    session->image_path = std::move(session_path);
    // The cached OCR belongs to the image just replaced; keeping it would pair old text with new
    // pixels.
    session->ocr_cache.reset();
    return LoadedImage{session->revision, width, height, std::move(**data_url),
                       std::move(answer_path)};
}

}  // namespace

// The 48 MiB in the text follows from kMaxShownDataUrlBytes: base64 spends four characters on
// three bytes, so 64 MiB of URL hold about 48 MiB of PNG. Change the two together.
std::string too_large_to_show(std::uint32_t width, std::uint32_t height) {
    return "The image is too large to show (" + std::to_string(width) + " \u00d7 " +
           std::to_string(height) + " pixels take more than 48 MiB as PNG)";
}

std::expected<LoadedImage, std::string> load_into_session(AppState& state, RgbImage image,
                                                          std::optional<std::string> session_path,
                                                          std::string answer_path) {
    return load(state, std::move(image), std::move(session_path), std::move(answer_path), "");
}

std::expected<LoadedImage, std::string> open_image(AppState& state, const std::string& path) {
    auto image = decode_image_path(path);
    if (!image) return std::unexpected("Cannot open image: " + image.error());
    return load(state, std::move(*image), path, path, "Cannot open image: ");
}

std::expected<RgbImage, std::string> rgb_from_clipboard(const ClipboardImage& image) {
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    if (image.width > kMax32 || image.height > kMax32) {
        return std::unexpected(kMalformedClipboardImage);
    }
    // Two 32-bit sides times four can exceed 64 bits, so both products are checked before any size
    // is compared.
    const auto row_bytes = checked_mul(image.width, 4);
    const auto bytes = row_bytes ? checked_mul(*row_bytes, image.height) : std::nullopt;
    if (!bytes) return std::unexpected(kMalformedClipboardImage);
    // At four bytes a pixel the limit is 134,217,728 pixels: 11,585 x 11,585 passes and 11,586 x
    // 11,586 is refused. This precedes the length check, so an oversized claim gets this text even
    // when its buffer is short.
    if (*bytes > kMaxClipboardBytes) return std::unexpected("Memory limit exceeded");
    if (*bytes > image.rgba.size()) return std::unexpected(kMalformedClipboardImage);
    RgbImage rgb;
    rgb.width = static_cast<std::uint32_t>(image.width);
    rgb.height = static_cast<std::uint32_t>(image.height);
    rgb.pixels.resize(static_cast<std::size_t>(image.width * 3 * image.height));
    const std::size_t count = static_cast<std::size_t>(image.width * image.height);
    for (std::size_t i = 0; i < count; ++i) {
        rgb.pixels[3 * i] = image.rgba[4 * i];
        rgb.pixels[3 * i + 1] = image.rgba[4 * i + 1];
        rgb.pixels[3 * i + 2] = image.rgba[4 * i + 2];
    }
    return rgb;
}

ClipboardImage clipboard_from_rgb(const RgbImage& image) {
    // The cast makes the product a std::size_t one; the loop relies on pixels holding three bytes
    // for each pixel counted here.
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    ClipboardImage out{image.width, image.height, std::vector<std::uint8_t>(count * 4)};
    for (std::size_t i = 0; i < count; ++i) {
        out.rgba[4 * i] = image.pixels[3 * i];
        out.rgba[4 * i + 1] = image.pixels[3 * i + 1];
        out.rgba[4 * i + 2] = image.pixels[3 * i + 2];
        out.rgba[4 * i + 3] = 255;
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> clipboard_png(
    std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
    auto rgb = rgb_from_clipboard(ClipboardImage{width, height, std::move(rgba)});
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    auto png = export_image_bytes(*rgb, ImageFormat::Png, 1.0);
    if (!png) return std::unexpected(describe_export_error(png.error()));
    return std::move(*png);
}

std::expected<LoadedImage, std::string> paste_image(AppState& state, ClipboardService& clipboard) {
    auto connection = clipboard.open();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto image = (*connection)->read_image();
    if (!image) return std::unexpected(kNoClipboardImage);
    auto rgb = rgb_from_clipboard(*image);
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    // Closes the connection before the PNG encoding and the session lock; the early returns above
    // close it by leaving scope.
    connection->reset();
    return load_into_session(state, std::move(*rgb), std::nullopt, "(clipboard)");
}

}  // namespace veilmark::app

#include "tools/cmd/file_clipboard.h"

#include <cstddef>
#include <utility>

#include "base/numeric.h"
#include "core/redaction/atomic_write.h"
#include "core/redaction/exporter.h"
#include "imageio/decode.h"

namespace veilmark::cmd {
namespace {

class FileClipboardConnection final : public app::ClipboardConnection {
  public:
    explicit FileClipboardConnection(std::string path) : path_(std::move(path)) {}

    std::expected<app::ClipboardImage, std::string> read_image() override {
        auto rgb = decode_image_file(path_);
        if (!rgb) return std::unexpected(std::move(rgb.error()));
        const std::size_t count = static_cast<std::size_t>(rgb->width) * rgb->height;
        app::ClipboardImage image{rgb->width, rgb->height, std::vector<std::uint8_t>(count * 4)};
        for (std::size_t i = 0; i < count; ++i) {
            image.rgba[4 * i] = rgb->pixels[3 * i];
            image.rgba[4 * i + 1] = rgb->pixels[3 * i + 1];
            image.rgba[4 * i + 2] = rgb->pixels[3 * i + 2];
            image.rgba[4 * i + 3] = 255;
        }
        return image;
    }

    std::expected<void, std::string> offer_image(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> rgba) override {
        // The page's images are opaque: alpha is dropped, as a paste of the file would do.
        const auto bytes = checked_mul(std::uint64_t{width} * 4, std::uint64_t{height});
        if (!bytes || *bytes > rgba.size()) return std::unexpected("Malformed clipboard image");
        RgbImage rgb(width, height);
        const std::size_t count = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < count; ++i) {
            rgb.pixels[3 * i] = rgba[4 * i];
            rgb.pixels[3 * i + 1] = rgba[4 * i + 1];
            rgb.pixels[3 * i + 2] = rgba[4 * i + 2];
        }
        auto png = export_image_bytes(rgb, ImageFormat::Png, 1.0);
        if (!png) return std::unexpected(describe_export_error(png.error()));
        auto written = write_file_atomically(path_, *png);
        if (!written) return std::unexpected(std::move(written.error().text));
        return {};
    }

  private:
    std::string path_;
};

}  // namespace

std::expected<std::unique_ptr<app::ClipboardConnection>, std::string> FileClipboard::open() {
    if (!path_) return std::unexpected(kNoClipboardText);
    return std::make_unique<FileClipboardConnection>(*path_);
}

}  // namespace veilmark::cmd

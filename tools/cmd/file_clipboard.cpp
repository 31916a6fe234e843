/*
 * Serves clipboard reads and writes from one image file. Each connection holds its own copy of the
 * path but no image, so a paste decodes whatever the file contains at that moment, including what
 * an earlier copy wrote.
 */
#include "tools/cmd/file_clipboard.h"

#include <cstddef>
#include <utility>

#include "app/commands/image_input.h"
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
        return app::clipboard_from_rgb(*rgb);
    }

    std::expected<void, std::string> offer_image(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> rgba) override {
        // The page's images are opaque: alpha is dropped, as a paste of the file would do.
        auto png = app::clipboard_png(width, height, std::move(rgba));
        // Encoding is finished before the file is touched, so an image that cannot be encoded
        // leaves the old contents in place.
        if (!png) return std::unexpected(std::move(png.error()));
        auto written = write_file_atomically(path_, *png);
        if (!written) return std::unexpected(std::move(written.error().text));
        return {};
    }

  private:
    std::string path_;
};

}  // namespace

std::expected<std::unique_ptr<app::ClipboardConnection>, std::string> FileClipboard::open() {
    // Only the absence of a path is an error here; a file that cannot be read shows up in
    // read_image().
    if (!path_) return std::unexpected(kNoClipboardText);
    return std::make_unique<FileClipboardConnection>(*path_);
}

}  // namespace veilmark::cmd

// Opening an image by the name the user gave: the extension picks the decoder, the file is read
// whole under the memory limit, and every failure is a display text.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "base/file_read.h"
#include "base/os_error.h"
#include "imageio/decode.h"

namespace veilmark {

namespace {

enum class Decoder { kPng, kJpeg, kUnsupported };

struct ImageFormat {
    std::string_view extension;  // lower case
    Decoder decoder;
    std::string_view name;  // shown when the format is not supported
};

constexpr ImageFormat kImageFormats[] = {
    {"png", Decoder::kPng, "Png"},
    {"apng", Decoder::kPng, "Png"},
    {"jpg", Decoder::kJpeg, "Jpeg"},
    {"jpeg", Decoder::kJpeg, "Jpeg"},
    {"jfif", Decoder::kJpeg, "Jpeg"},
    {"gif", Decoder::kUnsupported, "Gif"},
    {"webp", Decoder::kUnsupported, "WebP"},
    {"pbm", Decoder::kUnsupported, "Pnm"},
    {"pgm", Decoder::kUnsupported, "Pnm"},
    {"ppm", Decoder::kUnsupported, "Pnm"},
    {"pam", Decoder::kUnsupported, "Pnm"},
    {"pnm", Decoder::kUnsupported, "Pnm"},
    {"tif", Decoder::kUnsupported, "Tiff"},
    {"tiff", Decoder::kUnsupported, "Tiff"},
    {"tga", Decoder::kUnsupported, "Tga"},
    {"dds", Decoder::kUnsupported, "Dds"},
    {"bmp", Decoder::kUnsupported, "Bmp"},
    {"ico", Decoder::kUnsupported, "Ico"},
    {"hdr", Decoder::kUnsupported, "Hdr"},
    {"exr", Decoder::kUnsupported, "OpenExr"},
    {"ff", Decoder::kUnsupported, "Farbfeld"},
    {"farbfeld", Decoder::kUnsupported, "Farbfeld"},
    {"avif", Decoder::kUnsupported, "Avif"},
    {"qoi", Decoder::kUnsupported, "Qoi"},
};

// Display texts; "{}" stands for the format's name or the extension as written.
constexpr std::string_view kFormatUndeterminedText = "The image format could not be determined";
constexpr std::string_view kFormatUnsupportedText = "The image format {} is not supported";
constexpr std::string_view kExtensionUnknownText =
    "The file extension {} was not recognized as an image format";

std::string fill(std::string_view text, std::string_view value) {
    const std::size_t at = text.find("{}");
    std::string out(text.substr(0, at));
    out += value;
    out += text.substr(at + 2);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i]) return false;
    }
    return true;
}

const ImageFormat* find_format(std::string_view extension) {
    for (const ImageFormat& format : kImageFormats)
        if (equal_ignoring_ascii_case(extension, format.extension)) return &format;
    return nullptr;
}

// The decoder's answer to a file that starts in a way it refuses, found from the first bytes
// alone: it stops there whatever follows, so its answer to them is its answer to the whole file,
// and a large file of anything else is refused without being read. None when the start fits, or
// when the first bytes cannot be read (the whole read then reports why).
std::optional<std::string> refused_by_first_bytes(int fd, Decoder decoder) {
    std::uint8_t head[kSignatureBytes];
    const auto size = read_file_head(fd, head, kMaxFileReadBytes);
    if (!size) return std::nullopt;
    const std::span<const std::uint8_t> first(head, *size);
    const bool png = decoder == Decoder::kPng;
    if (png ? starts_as_png(first) : starts_as_jpeg(first)) return std::nullopt;
    auto image = png ? decode_png(first) : decode_jpeg(first);
    if (image) return std::nullopt;
    return std::move(image.error());
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // ".." needs no rule of its own: its last "." is its last character.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot + 1);
}

std::expected<RgbImage, std::string> decode_image_path(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from blocking; reading refuses it.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(os_error_text(errno));

    const auto extension = path_extension(path);
    if (!extension) return std::unexpected(std::string(kFormatUndeterminedText));
    const ImageFormat* format = find_format(*extension);
    if (format == nullptr) return std::unexpected(fill(kExtensionUnknownText, *extension));
    if (format->decoder == Decoder::kUnsupported)
        return std::unexpected(fill(kFormatUnsupportedText, format->name));

    if (auto refused = refused_by_first_bytes(file.get(), format->decoder))
        return std::unexpected(std::move(*refused));

    // A file over the program's bound on whole-file reads is the memory-limit text, never an
    // allocation failure.
    auto bytes = read_open_file(file.get(), kMaxFileReadBytes);
    if (!bytes) {
        if (bytes.error().kind == FileReadError::Kind::TooLarge) {
            return std::unexpected(std::string(kMemoryLimitText));
        }
        return std::unexpected(std::move(bytes.error().text));
    }
    return format->decoder == Decoder::kPng ? decode_png(*bytes) : decode_jpeg(*bytes);
}

}  // namespace veilmark

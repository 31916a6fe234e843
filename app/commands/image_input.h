#pragma once
// Bringing an image into the session from a file or the clipboard; the capture command ends in
// the same step.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/commands/app_state.h"
#include "app/commands/platform.h"
#include "app/commands/records.h"
#include "base/rgb_image.h"

namespace veilmark::app {

// The longest data URL the page's web view shows as an image. Beyond it the view fails to
// decode the image whatever its pixels (WebKitGTK 2.50 shows a URL of 67,108,862 characters and
// not one of 67,108,866), so an image whose PNG would need a longer one is refused before the
// page is sent anything. It bounds detail, not size: a 13,370 x 13,370 screenshot of flat
// colours needs a few megabytes, while noise reaches the limit at about 4,190 x 4,000 pixels.
inline constexpr std::size_t kMaxShownDataUrlBytes = std::size_t{64} << 20;

// The description of an image refused for kMaxShownDataUrlBytes.
std::string too_large_to_show(std::uint32_t width, std::uint32_t height);

// Decoding, conversion and encoding happen before the session lock is taken; the swap of
// image, path, revision and OCR cache happens under one hold of it. An image the page could not
// show (kMaxShownDataUrlBytes) is refused with too_large_to_show's text and the session kept.
std::expected<LoadedImage, std::string> load_into_session(AppState& state, RgbImage image,
                                                          std::optional<std::string> session_path,
                                                          std::string answer_path);

// The decoder is chosen by the file name's extension, never by the contents.
std::expected<LoadedImage, std::string> open_image(AppState& state, const std::string& path);

// Reads the clipboard through a connection of its own, closed when the command ends.
std::expected<LoadedImage, std::string> paste_image(AppState& state, ClipboardService& clipboard);

// The clipboard's RGBA pixels as RGB, or "Malformed clipboard image" when the dimensions do not
// fit 32 bits or the pixels fall short, or the decoded-size limit's text.
std::expected<RgbImage, std::string> rgb_from_clipboard(const ClipboardImage& image);

// An RGB image as clipboard pixels, fully opaque.
ClipboardImage clipboard_from_rgb(const RgbImage& image);

// The PNG a clipboard offers for RGBA pixels: alpha is dropped (the program's images are
// opaque); the error is "Malformed clipboard image", the size limit's or the encoder's text.
std::expected<std::vector<std::uint8_t>, std::string> clipboard_png(std::uint32_t width,
                                                                    std::uint32_t height,
                                                                    std::vector<std::uint8_t> rgba);

}  // namespace veilmark::app

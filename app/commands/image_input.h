#pragma once
// Bringing an image into the session from a file or the clipboard; the capture command ends in
// the same step.

#include <expected>
#include <optional>
#include <string>

#include "app/commands/app_state.h"
#include "app/commands/platform.h"
#include "app/commands/records.h"
#include "base/rgb_image.h"

namespace veilmark::app {

// Decoding, conversion and encoding happen before the session lock is taken; the swap of
// image, path, revision and OCR cache happens under one hold of it.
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

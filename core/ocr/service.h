#pragma once
// One OCR pass: pixels in, recognised lines with a box for every byte of their text out.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/pixel_rect.h"
#include "core/ocr/ocr_line.h"
#include "ocr_engine/pipeline.h"
#include "ocr_engine/types.h"

namespace veilmark {

inline constexpr const char* kRecognitionModelMissing = "Recognition model not loaded";

// The most pixels one pass works on (ocr_pass_pixels), twice an 8K screen: its grey input,
// probability map, mask and contour grid need about 13 bytes a pixel of the image, and the
// detection input it is padded to 4 bytes a pixel, so this bounds one pass near 1 GB. A pass
// over more is refused before anything is allocated.
inline constexpr std::uint64_t kMaxPassPixels = std::uint64_t{64} * 1024 * 1024;

// The pixels a pass over a width x height image works on: the image, or the detection input it
// is padded to when it is narrower or lower than the model's input, whichever is more. A strip
// 60 pixels wide and a million high is padded to the model's width, so it costs the model's
// width times a million.
std::uint64_t ocr_pass_pixels(const ocr_engine::OcrPipeline& pipeline, std::uint32_t width,
                              std::uint32_t height);

// The error text of an image refused for its size.
std::string too_large_to_read(std::uint32_t width, std::uint32_t height);

// Reads one image (1, 3 or 4 interleaved channels; the count follows from the byte count) into
// lines in pixels of the loaded image: every box is divided by `scale`, the factor by which
// this image is larger than the loaded one. Either every line or one error text.
std::expected<std::vector<OcrLine>, std::string> run_ocr_pass(
    const ocr_engine::OcrPipeline& pipeline, std::span<const std::uint8_t> bytes,
    std::uint32_t width, std::uint32_t height, bool upscaled, double scale);

// The box of an engine rectangle in pixels of the loaded image. Differences are taken in
// integers first, so a rectangle's size is exact before the division.
PixelRect pixel_rect_from_edges(const ocr_engine::EdgeRect& r, double scale);

// Which characters of a line stay: a space (U+0020) goes when the gap between the nearest
// non-space characters around it is below 0.6 × the median width of the visible characters.
// `boxes` holds the characters' boxes in the same order.
std::vector<bool> filter_spaces(std::span<const ocr_engine::EngineChar> chars,
                                std::span<const PixelRect> boxes);

// One line's record from its placed characters, or none when nothing visible is left.
std::optional<OcrLine> assemble_ocr_line(std::span<const ocr_engine::EngineChar> chars,
                                         double scale, bool upscaled);

}  // namespace veilmark

#pragma once
// Placing decoded characters on the image: each step's output columns give a horizontal strip
// of the line, and the character's rectangle is the part of the line polygon inside that strip,
// so characters follow slanted and rotated lines.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

struct LineContext {
    std::span<const CtcStep> steps;
    std::uint32_t downsample = 0;  // model pixels per output column
    std::span<const PointI> polygon;
    EdgeRect rect;  // bounds of the polygon
    std::uint32_t resized_width = 0;
    float x_scale = 0.0f;          // image pixels per model pixel
    std::u32string_view alphabet;  // class k stands for alphabet[k - 1]
};

// The context of one recognised line. It refers to `rec` and `alphabet`, which must outlive it.
LineContext make_line_context(const LineRecognition& rec, std::u32string_view alphabet);

// The character of step `i` with its rectangle, or none when the step starts at or beyond the
// line's right end. A label beyond the alphabet gives '?'. The error reports a polygon that
// does not reach the strip, which a well-formed line never has.
std::expected<std::optional<EngineChar>, std::string> char_rect_in_line(const LineContext& ctx,
                                                                        std::size_t i);

// char_rect_in_line for every step in order, dropping the steps beyond the line.
std::expected<std::vector<EngineChar>, std::string> line_chars(const LineRecognition& rec,
                                                               std::u32string_view alphabet);

}  // namespace veilmark::ocr_engine

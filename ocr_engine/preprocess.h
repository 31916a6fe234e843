#pragma once
// The grey input of one OCR pass: what both models read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "runtime/services.h"

namespace veilmark::ocr_engine {

// One channel of 32-bit floats, row-major, from -0.5 (black) to 0.5 (white). It is held with
// the batch axis that detection adds, [1, 1, height, width], so the image is handed to the
// runtime's padding and resampling as it is, without a copy of a whole page.
struct GreyInput {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    rt::FloatArray pixels;

    float at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data[static_cast<std::size_t>(y) * width + x];
    }
    static GreyInput filled(std::uint32_t width, std::uint32_t height, float value) {
        return {width,
                height,
                {{1, 1, height, width}, std::vector<float>(std::size_t{width} * height, value)}};
    }
};

inline constexpr const char* kChannelCountError = "channel count is not 1, 3 or 4";
inline constexpr const char* kDataLengthError = "data length is not a multiple of `width * height`";
inline constexpr const char* kOutOfMemoryError = "out of memory";

// Checks the byte count against width × height (channel count 1, 3 or 4; a fourth channel is
// alpha and ignored) and converts to grey. Images of more than `max_pixels` are refused before
// anything is allocated.
std::expected<GreyInput, std::string> make_grey_input(std::span<const std::uint8_t> bytes,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::uint64_t max_pixels = UINT64_MAX);

}  // namespace veilmark::ocr_engine

#pragma once
// The grey input of one OCR pass: what both models read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace veilmark::ocr {

// One channel of 32-bit floats, [1, height, width] row-major, from -0.5 (black) to 0.5 (white).
struct GreyInput {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> values;  // height * width

    float at(std::uint32_t x, std::uint32_t y) const {
        return values[static_cast<std::size_t>(y) * width + x];
    }
};

inline constexpr const char* kChannelCountError = "channel count is not 1, 3 or 4";
inline constexpr const char* kDataLengthError = "data length is not a multiple of `width * height`";
inline constexpr const char* kOutOfMemoryError = "out of memory";

// Checks the byte count against width × height (channel count 1, 3 or 4; a fourth channel is
// alpha and ignored) and converts to grey. Images of more than `max_pixels` are refused before
// anything is allocated.
std::expected<GreyInput, std::string> make_grey_input(
    std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
    std::uint64_t max_pixels = UINT64_MAX);

}  // namespace veilmark::ocr

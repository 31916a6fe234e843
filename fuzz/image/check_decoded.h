#pragma once
// What every decoder answer must look like, whatever the input: an image whose pixel buffer
// holds exactly width x height RGB pixels (all of it read, so a short buffer is an ASan report),
// or a display text that is not empty.

#include <cstdint>
#include <expected>
#include <string>

#include "base/rgb_image.h"

namespace veilmark::fuzz {

inline void check_decoded(const std::expected<RgbImage, std::string>& decoded) {
    if (!decoded) {
        if (decoded.error().empty()) __builtin_trap();
        return;
    }
    const RgbImage& image = *decoded;
    if (image.width == 0 || image.height == 0) __builtin_trap();
    if (image.pixels.size() != std::size_t{image.width} * image.height * 3) __builtin_trap();
    std::uint32_t sum = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.row(y);
        sum += row[0] + row[image.stride() - 1];
    }
    volatile std::uint32_t sink = sum;
    (void)sink;
}

}  // namespace veilmark::fuzz

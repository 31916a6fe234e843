/*
 * Keeps an image in one buffer without row padding and turns coordinates into pointers: in a
 * 4-pixel-wide image, pixel (2, 1) starts at byte 1 * 12 + 2 * 3 = 18.
 */
#pragma once
// The program's one image type: 8-bit RGB, row-major, three bytes a pixel.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veilmark {

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3 bytes

    RgbImage() = default;
    RgbImage(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3, 0) {}

    std::size_t stride() const { return static_cast<std::size_t>(width) * 3; }
    // Unchecked: y must be below height, and resizing `pixels` invalidates the pointer.
    std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
    const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return row(y) + x * 3; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return row(y) + x * 3; }

    bool operator==(const RgbImage&) const = default;
};

}  // namespace veilmark

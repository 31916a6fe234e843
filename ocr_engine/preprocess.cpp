#include "ocr_engine/preprocess.h"

#include <new>
#include <string>

#include "runtime/tensor.h"

namespace veilmark::ocr_engine {

std::expected<GreyInput, std::string> make_grey_input(std::span<const std::uint8_t> bytes,
                                                      std::uint32_t width, std::uint32_t height,
                                                      std::uint64_t max_pixels) {
    const std::uint64_t n = std::uint64_t{width} * height;  // cannot overflow: two 32-bit factors
    if (n == 0) return std::unexpected(kChannelCountError);
    if (bytes.size() % n != 0) return std::unexpected(kDataLengthError);
    const std::uint64_t channels = bytes.size() / n;
    if (channels != 1 && channels != 3 && channels != 4) return std::unexpected(kChannelCountError);
    if (n > max_pixels) {
        return std::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) +
                               " pixels is too large for OCR (limit " + std::to_string(max_pixels) +
                               " pixels)");
    }

    GreyInput grey;
    grey.width = width;
    grey.height = height;
    try {
        grey.pixels.shape = {1, 1, height, width};
        // A page of floats is fresh memory; huge pages make filling it far fewer faults.
        grey.pixels.data.reserve(static_cast<std::size_t>(n));
        rt::advise_huge_pages(grey.pixels.data.data(), static_cast<std::size_t>(n) * sizeof(float));
        grey.pixels.data.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return std::unexpected(kOutOfMemoryError);
    }
    // The sum starts at -0.5 and adds the weighted channels in channel order; a different order
    // would change the last bit of some values.
    if (channels == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            float v = -0.5f;
            v += (static_cast<float>(bytes[i]) / 255.0f) * 1.0f;
            grey.pixels.data[i] = v;
        }
        return grey;
    }
    const std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < n; ++i, p += channels) {
        float v = -0.5f;
        v += (static_cast<float>(p[0]) / 255.0f) * 0.299f;
        v += (static_cast<float>(p[1]) / 255.0f) * 0.587f;
        v += (static_cast<float>(p[2]) / 255.0f) * 0.114f;
        grey.pixels.data[i] = v;
    }
    return grey;
}

}  // namespace veilmark::ocr_engine

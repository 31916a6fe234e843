#pragma once
// Baseline JPEG writer: JFIF 1.02, 4:4:4, the example tables of the JPEG standard scaled by
// quality, one scan, no restart markers and no other segments.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/rgb_image.h"

namespace veilmark {

// The quality 0..1 of the page as the encoder's 1..100.
int jpeg_quality_from_fraction(double quality);

// Quantisation table in natural (row-major) order for a quality of 1..100; table 0 is
// luminance, table 1 chrominance.
std::array<std::uint8_t, 64> jpeg_quant_table(int table, int quality);

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage& image,
                                                                  int quality);

// The same encoder with the block coder that every processor runs, whatever the one at hand
// offers; it must give exactly the bytes of encode_jpeg, which tests hold it to.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_portable(const RgbImage& image,
                                                                           int quality);

}  // namespace veilmark

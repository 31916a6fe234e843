#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace veilmark {

// Reads a whole regular file. Directories, FIFOs and devices are refused rather than read, so a
// path that names one can neither hang the caller nor be mistaken for content.
std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(const std::string& path);

}  // namespace veilmark

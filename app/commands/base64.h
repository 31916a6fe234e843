#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veilmark::app {

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace veilmark::app

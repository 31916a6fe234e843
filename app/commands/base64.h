#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace veilmark::app {

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The length of the Base64 text of `bytes` bytes.
constexpr std::size_t base64_length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Appends the Base64 text of bytes that arrive in pieces to a string, as base64_encode would
// write them all at once: up to two bytes wait for the next piece, and finish() writes them.
class Base64Appender {
  public:
    explicit Base64Appender(std::string& out) : out_(out) {}

    void append(std::span<const std::uint8_t> bytes);
    void finish();
    // Bytes taken so far.
    std::size_t taken() const { return taken_; }

  private:
    std::string& out_;
    std::uint8_t held_[3] = {0, 0, 0};
    std::size_t held_count_ = 0;
    std::size_t taken_ = 0;
};

}  // namespace veilmark::app

#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace veilmark {

// Largest file read_regular_file takes by default. The files the program reads whole (images,
// fonts, models) stay far below it; a larger one is refused before any buffer is sized from it,
// so a multi-gigabyte file is an error text and never an allocation failure.
inline constexpr std::uint64_t kMaxFileReadBytes = std::uint64_t{1} << 30;

struct FileReadError {
    enum class Kind : std::uint8_t { Open, NotRegular, TooLarge, Read };
    Kind kind = Kind::Read;
    // The system's text for Open and Read failures and for a directory; "not a regular file" for
    // FIFOs and devices; the sizes for TooLarge.
    std::string text;
};

// Reads the regular file behind an open descriptor whole, at most `max_bytes` bytes. Directories,
// FIFOs and devices are refused rather than read, so a path that names one can neither hang the
// caller nor be mistaken for content. A file that grows past the limit while being read is
// refused as well.
std::expected<std::vector<std::uint8_t>, FileReadError> read_open_file(
    int fd, std::uint64_t max_bytes = kMaxFileReadBytes);

// The first bytes of the regular file behind an open descriptor, up to head.size(), after the
// same refusals as read_open_file (not a regular file, over `max_bytes`); answers how many were
// read and leaves the file offset where it was. A caller can so refuse a file by its first bytes
// before reading it whole.
std::expected<std::size_t, FileReadError> read_file_head(
    int fd, std::span<std::uint8_t> head, std::uint64_t max_bytes = kMaxFileReadBytes);

// Opens the path without blocking (a FIFO without a writer must not hang the caller) and reads it
// as read_open_file does; the error is a display text.
std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(
    const std::string& path, std::uint64_t max_bytes = kMaxFileReadBytes);

}  // namespace veilmark

#pragma once
// The program's only way to write a file: a reader of the target sees the old file or the
// complete new one, never a partial write.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/os_error.h"

namespace veilmark {

struct IoError {
    int os_code = 0;   // errno, or 0 for the writer's own errors
    std::string text;  // display text
};

// A path as a double-quoted string with backslash escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8.
std::string quote_path(std::string_view path);

// Writes `bytes` to a fresh temporary file beside `path` (mode 0600, created exclusively),
// syncs it and renames it over `path`; missing parent directories are created. On any failure
// the temporary file is removed and the target is untouched. An existing `path` that resolves
// to anything but a regular file (a FIFO, a device, a socket, a directory) is refused before
// anything is created. A system failure reads as the system's text with its number and names
// no path: the temporary file's name means nothing to whoever chose the target.
std::expected<void, IoError> write_file_atomically(std::string_view path,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace veilmark

/*
 * Reads regular files whole or by their first bytes, with one check in front of both. That check
 * runs fstat on the already open descriptor, so its answer concerns the very file that is read
 * next. The whole read consumes the descriptor from its current offset, while the head read names
 * its own positions and can therefore come first. The path variant opens a descriptor, delegates
 * to the whole read and flattens the typed error into display text.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_descriptor.h"
#include "base/os_error.h"

namespace veilmark {

namespace {

// The size of the regular file behind the descriptor, or why it is not read.
std::expected<std::uint64_t, FileReadError> readable_size(int fd, std::uint64_t max_bytes) {
    using Kind = FileReadError::Kind;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(FileReadError{Kind::Read, os_error_text(errno)});
    // A directory opens for reading on this system but cannot be read; say what the read would.
    if (S_ISDIR(st.st_mode))
        return std::unexpected(FileReadError{Kind::NotRegular, os_error_text(EISDIR)});
    if (!S_ISREG(st.st_mode))
        return std::unexpected(FileReadError{Kind::NotRegular, "not a regular file"});
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) {
        return std::unexpected(FileReadError{
            Kind::TooLarge, "file is too large (" + std::to_string(size) + " bytes; the limit is " +
                                std::to_string(max_bytes) + " bytes)"});
    }
    return size;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileReadError> read_open_file(int fd,
                                                                       std::uint64_t max_bytes) {
    using Kind = FileReadError::Kind;
    const auto size = readable_size(fd, max_bytes);
    if (!size) return std::unexpected(size.error());
    std::vector<std::uint8_t> bytes;
    // Only a head start: the reported size was already held to max_bytes, and a reported 0 just
    // lets the vector grow as chunks arrive.
    bytes.reserve(static_cast<std::size_t>(*size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(FileReadError{Kind::Read, os_error_text(errno)});
        if (n == 0) break;
        // The size seen before reading is no promise: a file still being written, or one whose
        // size the system does not report, can hold more.
        if (static_cast<std::uint64_t>(n) > max_bytes - bytes.size()) {
            return std::unexpected(FileReadError{
                Kind::TooLarge,
                "file is too large (more than " + std::to_string(max_bytes) + " bytes)"});
        }
        // The check above keeps bytes.size() at or below max_bytes, so its subtraction cannot
        // wrap. With a limit of 16, a first chunk of 10 leaves 6, and a next chunk of 7 is
        // refused.
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

std::expected<std::size_t, FileReadError> read_file_head(int fd, std::span<std::uint8_t> head,
                                                         std::uint64_t max_bytes) {
    const auto size = readable_size(fd, max_bytes);
    if (!size) return std::unexpected(size.error());
    std::size_t got = 0;
    // pread may give less than asked, so the loop goes on at `got` until the head is full or the
    // file ends.
    while (got < head.size()) {
        const ssize_t n =
            ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return std::unexpected(FileReadError{FileReadError::Kind::Read, os_error_text(errno)});
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(const std::string& path,
                                                                        std::uint64_t max_bytes) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // A failed open leaves a negative number in the owner, whose destructor then closes nothing.
    if (file.get() < 0) return std::unexpected("cannot open the file: " + os_error_text(errno));
    auto bytes = read_open_file(file.get(), max_bytes);
    if (!bytes) {
        // Directories carry the system's text up to here; this gives them the same wording as
        // FIFOs and devices.
        if (bytes.error().kind == FileReadError::Kind::NotRegular) {
            return std::unexpected(std::string("not a regular file"));
        }
        return std::unexpected(std::move(bytes.error().text));
    }
    return std::move(*bytes);
}

}  // namespace veilmark

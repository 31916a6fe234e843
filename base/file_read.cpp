#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veilmark {

namespace {

std::string too_large(std::uint64_t size, std::uint64_t max_bytes) {
    return "file is too large (" + std::to_string(size) + " bytes; the limit is " +
           std::to_string(max_bytes) + " bytes)";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(const std::string& path,
                                                                        std::uint64_t max_bytes) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from blocking; the type check below
    // refuses it anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(std::string("cannot open the file: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) {
        ::close(fd);
        return std::unexpected(too_large(size, max_bytes));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return std::unexpected(std::string("cannot read the file: ") + std::strerror(e));
        }
        if (n == 0) break;
        // The size seen before reading is no promise: a file still being written, or one whose
        // size the system does not report, can hold more.
        if (static_cast<std::uint64_t>(n) > max_bytes - bytes.size()) {
            ::close(fd);
            return std::unexpected("file is too large (more than " + std::to_string(max_bytes) +
                                   " bytes)");
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace veilmark

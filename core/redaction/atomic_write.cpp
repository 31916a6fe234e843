/*
 * Replaces a file's contents by building the new version beside it and renaming it into place, so
 * the target name never refers to a half-written file. The write first rejects targets that are
 * not regular files and creates missing parent directories, then opens a randomly named temporary
 * file, fills it, flushes it and renames it, strictly in that order. A failure after the temporary
 * file is opened removes it again and reports the error that caused it. The name generator is kept
 * per thread, and path quoting turns arbitrary bytes into readable text for error messages.
 */
#include "core/redaction/atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace veilmark {

namespace {

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 1 << 16;
// Attempts count from 0, so the reseed comes after three names have collided.
constexpr int kReseedBeforeAttempt = 3;
constexpr std::size_t kNameChars = 6;
// Linux refuses single writes above this; larger buffers go in pieces.
constexpr std::size_t kMaxWriteChunk = 0x7ffff000;

IoError os_error(int errnum) {
    return IoError{errnum, os_error_text(errnum)};
}

// Names only need to differ between concurrent writers, and exclusive creation settles any
// collision, so a fast per-thread generator is enough; it is not a secret.
class NameGenerator {
  public:
    NameGenerator() {
        const auto t =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        // Mixing in the thread id separates the name sequences of threads that start on the same
        // clock tick.
        state_ =
            t ^ (std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull);
    }
    // If the kernel does not deliver all eight bytes, the old state stays and the sequence simply
    // goes on.
    void reseed() {
        std::uint64_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) state_ = seed;
    }
    std::string name() {
        std::string out = ".tmp";
        for (std::size_t i = 0; i < kNameChars; ++i)
            out += kNameAlphabet[below(kNameAlphabet.size())];
        return out;
    }

  private:
    std::uint64_t next() {
        // wyrand
        state_ += 0xa0761d6478bd642full;
        const unsigned __int128 m =
            static_cast<unsigned __int128>(state_) * (state_ ^ 0xe7037ed1a0b428dbull);
        return static_cast<std::uint64_t>(m >> 64) ^ static_cast<std::uint64_t>(m);
    }
    // Unbiased draw below n by multiply-and-reject.
    std::uint64_t below(std::uint64_t n) {
        // Unsigned wraparound makes this 2^64 mod n. For the 62 letters and digits it is 16, so a
        // draw whose low half is below 16 is repeated; without that some characters would come up
        // slightly more often.
        const std::uint64_t threshold = (0 - n) % n;
        for (;;) {
            const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
            if (static_cast<std::uint64_t>(m) >= threshold)
                return static_cast<std::uint64_t>(m >> 64);
        }
    }
    std::uint64_t state_;
};

NameGenerator& name_generator() {
    thread_local NameGenerator gen;
    return gen;
}

bool is_directory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Parent taken from the text alone; nullopt when the path ends in the root or has a single
// component ("" is returned for a bare name, which then means the current directory).
std::optional<std::string> parent_of(std::string_view path) {
    // Trailing and repeated slashes do not count as components: "a//b/" is trimmed to "a//b", its
    // last slash is at 2, and stepping back over the run leaves "a".
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::string_view trimmed = path.substr(0, end);
    if (trimmed.empty() || trimmed == "/") return std::nullopt;
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    std::size_t pend = slash;
    while (pend > 0 && trimmed[pend - 1] == '/') --pend;
    if (pend == 0) return std::string("/");
    return std::string(trimmed.substr(0, pend));
}

// Tries the deepest directory first and climbs only when a parent is missing. For "a/b" it
// recurses to "a", then tries "a/b" again; the empty parent of a bare name ends the recursion.
std::expected<void, IoError> create_dir_all(const std::string& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    const int first = errno;
    if (first != ENOENT) {
        // mkdir also fails when the path already exists, which is success here only if it is a
        // directory.
        if (is_directory(dir)) return {};
        return std::unexpected(os_error(first));
    }
    const auto parent = parent_of(dir);
    if (!parent) return std::unexpected(IoError{0, "failed to create whole tree"});
    if (auto r = create_dir_all(*parent); !r) return r;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    const int second = errno;
    // Another process may have created the directory between the two mkdir calls, so an existing
    // one still counts as success.
    if (is_directory(dir)) return {};
    return std::unexpected(os_error(second));
}

// Removes the temporary file and closes it; the caller then reports the original error.
void discard(int fd, const std::string& tmp) {
    ::unlink(tmp.c_str());
    ::close(fd);
}

// "\\u{1b}" or "\\xFF" style escapes.
std::string hex_escape(std::string_view prefix, std::uint32_t v, std::string_view suffix,
                       bool two_upper) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, two_upper ? "%02X" : "%x", v);
    std::string out(prefix);
    out.append(digits, static_cast<std::size_t>(n));
    out += suffix;
    return out;
}

}  // namespace

// Valid UTF-8 passes through unchanged, control characters become escapes, and bytes that form no
// valid character are shown one by one in hex.
std::string quote_path(std::string_view path) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < path.size()) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    if (b < 0x20 || b == 0x7F)
                        out += hex_escape("\\u{", b, "}", false);
                    else
                        out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // A stray continuation byte or a lead of 0xF8 and above gets length 0 and so is escaped as
        // invalid.
        std::size_t len = (b & 0xE0) == 0xC0   ? 2
                          : (b & 0xF0) == 0xE0 ? 3
                          : (b & 0xF8) == 0xF0 ? 4
                                               : 0;
        bool ok = len > 0 && i + len <= path.size();
        char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto n = static_cast<unsigned char>(path[i + k]);
            if ((n & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (n & 0x3F);
        }
        // Rejects overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80, and comes
        // out as \xC0\x80. Surrogates and values past 0x10FFFF are refused as well.
        const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out += hex_escape("\\x", b, "", true);
            // Steps one byte only, so a valid character right after a broken lead is kept: E2 41
            // gives \xE2 and then A.
            ++i;
            continue;
        }
        if (c >= 0x80 && c <= 0x9F) {
            out += hex_escape("\\u{", static_cast<std::uint32_t>(c), "}", false);
        } else {
            out.append(path.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::expected<void, IoError> write_file_atomically(std::string_view path_view,
                                                   std::span<const std::uint8_t> bytes) {
    const std::string path(path_view);
    // The rename would put a regular file in place of whatever the name resolves to: a FIFO
    // another program reads, a device node, a socket. Only a regular file or nothing is
    // replaced. A directory keeps the system's own text, which the rename would have given.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) return std::unexpected(os_error(EISDIR));
        return std::unexpected(
            IoError{0, "refusing to replace " + quote_path(path) + ": not a regular file"});
    }
    const auto parent = parent_of(path);
    if (parent && !parent->empty()) {
        if (auto r = create_dir_all(*parent); !r) return r;
    }

    std::string dir = parent && !parent->empty() ? *parent : std::string(".");
    if (dir.front() != '/') {
        std::string cwd(PATH_MAX, '\0');
        // ERANGE means the buffer was too short for the path, so it is doubled until the path
        // fits.
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) return std::unexpected(os_error(errno));
            cwd.resize(cwd.size() * 2);
        }
        // Drops the NUL padding, which would otherwise end up in the middle of the joined path.
        cwd.resize(std::strlen(cwd.c_str()));
        dir = dir == "." ? cwd : (cwd == "/" ? "/" + dir : cwd + "/" + dir);
    }
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems.
    const std::string prefix = dir == "/" ? dir : dir + "/";

    NameGenerator& gen = name_generator();
    int fd = -1;
    std::string tmp;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (attempt == kReseedBeforeAttempt) gen.reseed();
        tmp = prefix + gen.name();
        // O_EXCL makes an existing name fail with EEXIST instead of opening someone else's file.
        // The 0600 mode belongs to the file itself and stays with it through the rename.
        fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        if (errno == EEXIST) continue;
        return std::unexpected(os_error(errno));
    }
    if (fd < 0) {
        return std::unexpected(IoError{EEXIST, "too many temporary files exist"});
    }

    // A write may take fewer bytes than asked, so the loop goes on from what was accepted. An
    // empty buffer skips it and yields an empty file.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t want = std::min(bytes.size() - done, kMaxWriteChunk);
        const ssize_t n = ::write(fd, bytes.data() + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error is captured before the cleanup, whose unlink and close may overwrite
            // errno.
            const IoError e = os_error(errno);
            discard(fd, tmp);
            return std::unexpected(e);
        }
        // A write that makes no progress would otherwise repeat forever.
        if (n == 0) {
            const IoError e{0, "failed to write whole buffer"};
            discard(fd, tmp);
            return std::unexpected(e);
        }
        done += static_cast<std::size_t>(n);
    }

    // The data is flushed before the rename; otherwise a crash could leave the target name on a
    // file whose contents never reached the disk.
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        const IoError e = os_error(errno);
        discard(fd, tmp);
        return std::unexpected(e);
    }

    // Until this call succeeds the old target is untouched, so a failure only costs the temporary
    // file.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const IoError e = os_error(errno);
        discard(fd, tmp);
        return std::unexpected(e);
    }
    ::close(fd);
    return {};
}

}  // namespace veilmark

/*
 * Finds the directory of the OCR model files and reports whether both are there. locate_ocr_models
 * tries the resource directory, then the environment variable, then the user's cache directory,
 * and ocr_ready checks the files in whichever one it returns. Variables and the account's home
 * come through Environment. The UTF-8 helpers share one sequence scanner, which decides whether
 * the variable's value is usable and where utf8_lossy puts replacement characters.
 */
#include "app/commands/ocr_models.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace veilmark::app {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 with `bad` set to the
// length of the maximal ill-formed prefix (at least 1), which becomes one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
    // The caller must pass at least one byte; both loops below do, as they stop at the end of the
    // text.
    const auto c = static_cast<unsigned char>(s[0]);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        // A stray continuation byte or a lead byte that UTF-8 does not use: bad stays 1, so just
        // this byte is replaced.
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (k >= s.size()) return 0;
        const auto cc = static_cast<unsigned char>(s[k]);
        const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
        if (!ok) return 0;
        // Counts the bytes that still fitted. For E2 82 41 it reaches 2 before 41 fails, so
        // utf8_lossy writes one U+FFFD for E2 82 and resumes at 41, keeping the letter.
        bad = k + 1;
    }
    return len;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad;
        const std::size_t n = utf8_sequence(s.substr(i), bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::optional<std::string> ProcessEnvironment::var(const char* name) const {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> ProcessEnvironment::account_home() const {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no size, hence the fallback.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    // pw_dir points into buf, so the return below copies it.
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t n = utf8_sequence(bytes.substr(i), bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::filesystem::path user_cache_dir(const Environment& env) {
    // A relative XDG_CACHE_HOME is ignored, as the XDG rule demands, and the search goes on with
    // the home directory.
    if (auto xdg = env.var("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    std::optional<std::string> home = env.var("HOME");
    if (!home || home->empty()) home = env.account_home();
    if (home && !home->empty()) return std::filesystem::path(*home) / ".cache";
    return std::filesystem::path(".");
}

std::filesystem::path locate_ocr_models(const ResourceResolver& resolve, const Environment& env) {
    if (resolve) {
        // Only the detection model is looked for here. A resource directory that holds it but
        // lacks the recognition model is still chosen, and ocr_ready then answers false without
        // trying the other places.
        if (auto dir = resolve("assets/models"); dir && path_exists(*dir / kDetectionModelFile)) {
            return *dir;
        }
    }
    // The user's own choice is taken as written: an empty value means the working directory.
    if (auto v = env.var(kModelsEnvVar); v && is_valid_utf8(*v)) return std::filesystem::path(*v);
    return user_cache_dir(env) / "veilmark" / "models";
}

bool ocr_ready(const ResourceResolver& resolve, const Environment& env) {
    const std::filesystem::path dir = locate_ocr_models(resolve, env);
    return path_exists(dir / kDetectionModelFile) && path_exists(dir / kRecognitionModelFile);
}

}  // namespace veilmark::app

// The file-argument rule shared by the first launch and by a second launch's handover. Only
// stat() touches the disk, so scanning never opens, reads or waits on anything an argument names.

#include "app/shell/arg_scan.h"

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace veilmark::shell {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Kept here so the
// shell's core needs no text library for one check.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint8_t second_low = 0x80;
        std::uint8_t second_high = 0xbf;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) second_low = 0xa0;   // overlong below U+0800
            if (lead == 0xed) second_high = 0x9f;  // surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) second_low = 0x90;   // overlong below U+10000
            if (lead == 0xf4) second_high = 0x8f;  // above U+10FFFF
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<std::uint8_t>(text[i + k]);
            const std::uint8_t low = k == 1 ? second_low : 0x80;
            const std::uint8_t high = k == 1 ? second_high : 0xbf;
            if (byte < low || byte > high) return false;
        }
        i += length;
    }
    return true;
}

// An argument that could name a file: not an option (a lone "-" included), not empty, and
// without a NUL byte, which no path can hold and which would cut the name short.
bool could_name_file(const std::string& arg) {
    return !arg.empty() && !arg.starts_with('-') && arg.find('\0') == std::string::npos;
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Takes a candidate path in argument order: the first regular file with a UTF-8 name is the
// answer; a regular file under any other name is only remembered, and the scan goes on.
bool take(FileArgument& found, std::string path) {
    if (!is_regular_file(path)) return false;
    if (!is_utf8(path)) {
        found.name_not_utf8 = true;
        return false;
    }
    found = FileArgument{std::move(path), false};
    return true;
}

}  // namespace

FileArgument find_pending_open(std::span<const std::string> args) {
    FileArgument found;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (could_name_file(args[i]) && take(found, args[i])) break;
    }
    return found;
}

FileArgument find_handed_over_file(std::span<const std::string> args,
                                   const std::string& working_dir) {
    // A relative argument is resolved only against a directory that is itself absolute; anything
    // else would silently resolve it against this process's directory instead.
    const bool can_resolve =
        working_dir.starts_with('/') && working_dir.find('\0') == std::string::npos;
    FileArgument found;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!could_name_file(arg)) continue;
        std::string path;
        if (arg.starts_with('/')) {
            path = arg;
        } else if (can_resolve) {
            path = working_dir.ends_with('/') ? working_dir + arg : working_dir + "/" + arg;
        } else {
            continue;
        }
        if (take(found, std::move(path))) break;
    }
    return found;
}

}  // namespace veilmark::shell

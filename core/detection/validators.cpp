/*
 * Decides by syntax and checksum whether a matched text is a plausible value of its kind, without
 * any lookup outside the text. The address checks share one splitter that passes empty pieces on,
 * so doubled, leading and trailing separators reach the piece tests and fail there. IPv6 checking
 * builds on the IPv4 check for an embedded address, and the numeric IPv4 conversion runs it first
 * so that its own arithmetic needs no tests. The functions keep no changing state; the one shared
 * object is a constant set of file extensions built on first use.
 */
#include "core/detection/validators.h"

#include <array>
#include <string>
#include <unordered_set>

#include "base/unicode_text.h"
#include "core/detection/text_case.h"

namespace veilmark {

namespace {

// Plain comparisons do not depend on the locale and accept negative char values, which
// std::isdigit does not.
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Calls `piece` for every piece of `text` between `sep` characters, empty pieces included;
// stops early and returns false when `piece` does.
template <typename Fn>
bool for_each_piece(std::string_view text, char sep, Fn piece) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(sep, from);
        // The rest of the text is the last piece and the only one flagged true. An empty text
        // gives one empty piece, and a text that ends in the separator gives an empty last piece.
        if (at == std::string_view::npos) return piece(text.substr(from), true);
        if (!piece(text.substr(from, at - from), false)) return false;
        from = at + 1;
    }
}

bool is_ipv6_group(std::string_view piece) {
    if (piece.empty() || piece.size() > 4) return false;
    for (char c : piece) {
        if (!is_ascii_hex(c)) return false;
    }
    return true;
}

// Entries must be lower case and without a dot, because the label is lowered and cut after its dot
// before the lookup.
constexpr std::string_view kFileExtensions[] = {
    "pdf",  "txt",   "png",   "jpg",        "jpeg",  "gif",    "bmp",     "svg",   "webp", "ico",
    "doc",  "docx",  "xls",   "xlsx",       "ppt",   "pptx",   "csv",     "tsv",   "rtf",  "yaml",
    "yml",  "json",  "xml",   "html",       "htm",   "css",    "scss",    "js",    "ts",   "tsx",
    "jsx",  "mjs",   "md",    "markdown",   "log",   "sh",     "bash",    "zsh",   "fish", "py",
    "rb",   "go",    "rs",    "java",       "class", "jar",    "kt",      "swift", "c",    "h",
    "cpp",  "hpp",   "cc",    "m",          "mm",    "php",    "pl",      "zip",   "tar",  "gz",
    "tgz",  "bz2",   "xz",    "7z",         "rar",   "dmg",    "iso",     "pkg",   "exe",  "dll",
    "so",   "dylib", "bin",   "dat",        "db",    "sqlite", "sqlite3", "conf",  "cfg",  "ini",
    "toml", "lock",  "env",   "properties", "pem",   "crt",    "cer",     "der",   "pub",  "sql",
    "bak",  "tmp",   "cache", "mp3",        "mp4",   "mov",    "avi",     "wav",   "flac", "webm",
    "ttf",  "otf",   "woff",  "woff2",
};
// Adding or removing an extension means changing this count too.
static_assert(std::size(kFileExtensions) == 104, "the extension table lists 104 entries");

const std::unordered_set<std::string_view>& file_extension_set() {
    // Function-local static: initialised exactly once even when first used from several threads.
    static const std::unordered_set<std::string_view> set(std::begin(kFileExtensions),
                                                          std::end(kFileExtensions));
    return set;
}

}  // namespace

bool is_valid_ipv4(std::string_view text) {
    int pieces = 0;
    const bool ok = for_each_piece(text, '.', [&](std::string_view piece, bool) {
        ++pieces;
        // The limit of three characters comes before the arithmetic, so value cannot exceed 999
        // and cannot overflow.
        if (pieces > 4 || piece.empty() || piece.size() > 3) return false;
        int value = 0;
        for (char c : piece) {
            if (!is_ascii_digit(c)) return false;
            value = value * 10 + (c - '0');
        }
        return value <= 255;
    });
    // A fifth piece already fails inside the callback; this comparison catches texts with too few.
    return ok && pieces == 4;
}

std::optional<std::uint32_t> ipv4_to_u32(std::string_view text) {
    if (!is_valid_ipv4(text)) return std::nullopt;
    std::uint32_t result = 0;
    // The text is known to be valid here and the callback never stops early, so the returned flag
    // carries nothing.
    for_each_piece(text, '.', [&](std::string_view piece, bool) {
        std::uint32_t value = 0;
        for (char c : piece) value = value * 10 + static_cast<std::uint32_t>(c - '0');
        result = (result << 8) + value;
        return true;
    });
    return result;
}

Ipv6Groups count_ipv6_groups(std::string_view side) {
    if (side.empty()) return {true, 0};
    std::size_t count = 0;
    const bool ok = for_each_piece(side, ':', [&](std::string_view piece, bool last) {
        // A dotted piece is accepted only at the end of the side; elsewhere it reaches the group
        // test and fails, since a dot is not a hex digit.
        if (last && piece.find('.') != std::string_view::npos) {
            if (!is_valid_ipv4(piece)) return false;
            count += 2;
            return true;
        }
        if (!is_ipv6_group(piece)) return false;
        ++count;
        return true;
    });
    if (!ok) return {false, 0};
    return {true, count};
}

bool is_valid_ipv6(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return false;
    std::size_t double_colons = 0;
    std::size_t first_at = std::string_view::npos;
    // The search resumes after both colons, so ":::" counts once here. Its third colon is left on
    // the right side, where it produces empty pieces and is refused.
    for (std::size_t at = text.find("::"); at != std::string_view::npos;
         at = text.find("::", at + 2)) {
        if (double_colons == 0) first_at = at;
        ++double_colons;
    }
    if (double_colons >= 2) return false;
    if (double_colons == 0) {
        const Ipv6Groups whole = count_ipv6_groups(text);
        return whole.valid && whole.count == 8;
    }
    const Ipv6Groups before = count_ipv6_groups(text.substr(0, first_at));
    const Ipv6Groups after = count_ipv6_groups(text.substr(first_at + 2));
    // The sum stays below eight because "::" must replace at least one group. Both counts are
    // small only if valid, so validity is tested as well: a failed side reports zero groups.
    return before.valid && after.valid && before.count + after.count < 8;
}

bool is_plausible_hostname(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    // Without a dot the whole text is the label, so a bare "pdf" is refused. A trailing dot leaves
    // an empty label, which is not in the table.
    const std::string_view last_label = dot == std::string_view::npos ? text : text.substr(dot + 1);
    const std::string lowered = detail::lower_text(last_label);
    return !file_extension_set().contains(lowered);
}

bool is_valid_iban(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c != ' ') compact.push_back(c);
    }
    // Upper-casing can turn a non-ASCII letter into ASCII ones (ß becomes SS), so the checks
    // run on the mapped text. Only ASCII survives them, so its byte length is its length in
    // characters; any non-ASCII text fails either the length or the character test.
    const std::string upper = to_upper_unicode(compact);
    // Besides bounding the length, this makes the reads of upper[0] to upper[3] below valid.
    if (upper.size() < 15 || upper.size() > 34) return false;
    for (char c : upper) {
        if (!is_ascii_digit(c) && !is_ascii_upper(c)) return false;
    }
    if (!is_ascii_upper(upper[0]) || !is_ascii_upper(upper[1]) || !is_ascii_digit(upper[2]) ||
        !is_ascii_digit(upper[3])) {
        return false;
    }
    // The checksum is defined with the country code and check digits moved to the end.
    const std::string rearranged = upper.substr(4) + upper.substr(0, 4);
    unsigned remainder = 0;
    for (char c : rearranged) {
        if (is_ascii_digit(c)) {
            remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
        } else {
            // Letters count as 10 for A up to 35 for Z and enter as two decimal digits. Reducing
            // at every digit keeps the remainder below 97 instead of building a number too long
            // for any integer type: W is 32 and gives 3, then 32; E is 14 and gives 321 mod 97 =
            // 30, then 304 mod 97 = 13.
            const unsigned value = static_cast<unsigned>(c - 'A') + 10;
            remainder = (remainder * 10 + value / 10) % 97;
            remainder = (remainder * 10 + value % 10) % 97;
        }
    }
    return remainder == 1;
}

bool is_valid_card_number(std::string_view text) {
    std::array<int, 20> digits{};
    std::size_t count = 0;
    for (char c : text) {
        // Every character that is not a digit is skipped, so spaces and hyphens between groups do
        // not matter.
        if (!is_ascii_digit(c)) continue;
        // Refuses the 21st digit before it would be written past the array; exactly 20 digits fit
        // and fail the range test below.
        if (count == digits.size()) return false;
        digits[count++] = c - '0';
    }
    if (count < 13 || count > 19) return false;
    int sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Counts from the right, so the check digit is at i = 0 and is not doubled, whatever the
        // length.
        int digit = digits[count - 1 - i];
        if (i % 2 == 1) {
            digit *= 2;
            // Subtracting 9 equals adding the two digits of the product: 8 doubles to 16 and gives
            // 7. For 4111111111111111 the doubled places give 8 + 14 and the others 8, a sum of
            // 30, which passes.
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    return sum % 10 == 0;
}

// Shared is the common folder beside the home directories on macOS, not an account. The comparison
// is exact, so "shared" counts as a user.
bool is_real_mac_user(std::string_view name) {
    return name != "Shared";
}

// These are the profile folders that Windows creates itself; as above, case matters.
bool is_real_windows_user(std::string_view name) {
    return name != "Public" && name != "Default" && name != "All Users" && name != "Default User";
}

}  // namespace veilmark

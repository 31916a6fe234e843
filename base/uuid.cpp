/*
 * Makes random UUID text and brings the accepted spellings of a UUID to one canonical text.
 * parse_uuid tells the form by length and wrapper and peels the wrapper off, digits_of then checks
 * the rest and reduces it to 32 lower-case digits, and parse_uuid puts the hyphens back. Nothing
 * keeps state between calls.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

namespace veilmark {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kDigits = 32;
constexpr std::size_t kHyphenated = 36;

bool is_hyphen_position(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 32 digits, lower-cased, of the bare or the hyphenated form; nothing for any other text.
std::optional<std::string> digits_of(std::string_view text) {
    // Length alone picks the form, so in a 36-character text the four hyphens are mandatory, and
    // in a 32-character one a hyphen fails as a non-digit.
    const bool hyphenated = text.size() == kHyphenated;
    if (!hyphenated && text.size() != kDigits) return std::nullopt;
    std::string digits;
    digits.reserve(kDigits);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && is_hyphen_position(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int v = hex_value(text[i]);
        if (v < 0) return std::nullopt;
        digits.push_back("0123456789abcdef"[v]);
    }
    return digits;
}

}  // namespace

std::string new_uuid_v4() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the terminating zero.
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

std::optional<std::string> parse_uuid(std::string_view text) {
    // The wrapped forms wrap only the hyphenated one, so what is inside must be 36 characters.
    std::string_view inner = text;
    if (text.size() == kHyphenated + 2 && text.front() == '{' && text.back() == '}') {
        inner = text.substr(1, kHyphenated);
    } else if (text.size() == kHyphenated + kUrnPrefix.size() && text.starts_with(kUrnPrefix)) {
        inner = text.substr(kUrnPrefix.size());
    } else if (text.size() != kHyphenated && text.size() != kDigits) {
        return std::nullopt;
    }
    const auto digits = digits_of(inner);
    if (!digits) return std::nullopt;
    std::string out;
    out.reserve(kHyphenated);
    for (std::size_t i = 0; i < kDigits; ++i) {
        // These count digits, not characters: without the hyphens before them, text positions 13,
        // 18 and 23 become 12, 16 and 20.
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back((*digits)[i]);
    }
    return out;
}

}  // namespace veilmark

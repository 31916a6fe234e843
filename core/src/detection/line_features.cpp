#include "detection/line_features.h"

#include <algorithm>
#include <array>

namespace veilmark {

namespace {

enum : std::uint8_t { kHex = 1, kDigit = 2, kAlnum = 4, kUpperDigit = 8, kLetter = 16 };

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kHex;
        if (digit) bits |= kDigit;
        if (digit || upper || lower) bits |= kAlnum;
        if (digit || upper) bits |= kUpperDigit;
        if (upper || lower) bits |= kLetter;
        classes[static_cast<std::size_t>(c)] = bits;
    }
    return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool LineFeatures::contains_ignoring_case(std::string_view lower_needle) const {
    if (lower_needle.empty()) return true;
    if (text.size() < lower_needle.size()) return false;
    const std::size_t last = text.size() - lower_needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t j = 0;
        while (j < lower_needle.size() && ascii_lower(text[i + j]) == lower_needle[j]) ++j;
        if (j == lower_needle.size()) return true;
    }
    return false;
}

LineFeatures line_features(std::string_view text) {
    LineFeatures f;
    f.text = text;
    std::uint32_t hex = 0, digit = 0, alnum = 0, upper_digit = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 128) {
            f.ascii = false;
            return f;
        }
        f.present[c >> 6] |= std::uint64_t{1} << (c & 63);
        const std::uint8_t bits = kClasses[c];
        hex = (bits & kHex) ? hex + 1 : 0;
        digit = (bits & kDigit) ? digit + 1 : 0;
        alnum = (bits & kAlnum) ? alnum + 1 : 0;
        upper_digit = (bits & kUpperDigit) ? upper_digit + 1 : 0;
        f.max_hex_run = std::max(f.max_hex_run, hex);
        f.max_digit_run = std::max(f.max_digit_run, digit);
        f.max_alnum_run = std::max(f.max_alnum_run, alnum);
        f.max_upper_digit_run = std::max(f.max_upper_digit_run, upper_digit);
        if (bits & kDigit) ++f.digit_count;
        if (c == '.') {
            ++f.dot_count;
            if (i + 2 < n && (kClasses[static_cast<unsigned char>(text[i + 1])] & kLetter) &&
                (kClasses[static_cast<unsigned char>(text[i + 2])] & kLetter)) {
                f.dot_then_two_letters = true;
            }
        } else if (c == ':') {
            ++f.colon_count;
        } else if (c == '-') {
            ++f.dash_count;
        }
    }
    return f;
}

}  // namespace veilmark

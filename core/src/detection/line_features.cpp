#include "detection/line_features.h"

#include <algorithm>
#include <array>

namespace veilmark {

namespace {

enum : std::uint8_t { kHex = 1, kDigit = 2, kAlnum = 4, kUpperDigit = 8, kLetter = 16, kDot = 32, kCardSeparator = 64 };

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
        if (c == '.') bits |= kDot;
        if (c == ' ' || c == '-') bits |= kCardSeparator;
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
    const char first = lower_needle[0];
    for (std::size_t i = 0; i <= last; ++i) {
        if (ascii_lower(text[i]) != first) continue;
        std::size_t j = 1;
        while (j < lower_needle.size() && ascii_lower(text[i + j]) == lower_needle[j]) ++j;
        if (j == lower_needle.size()) return true;
    }
    return false;
}

LineFeatures line_features(std::string_view text) {
    LineFeatures f;
    f.text = text;
    // All state stays in registers and every update is branch-free: a run grows by one and is
    // cleared by a mask when the byte is outside its class. Digit and non-digit bytes alternate
    // unpredictably in real text, so branches here would mispredict constantly.
    std::uint32_t hex = 0, digit = 0, alnum = 0, upper_digit = 0;
    std::uint32_t max_hex = 0, max_digit = 0, max_alnum = 0, max_upper_digit = 0;
    std::uint32_t card = 0, max_card = 0, after_separator = 0;
    std::uint32_t digits = 0, dots = 0, colons = 0, dashes = 0;
    std::uint64_t present_low = 0, present_high = 0;
    std::uint32_t high_bits = 0;
    std::uint32_t prev1 = 0, prev2 = 0;  // classes of the two previous bytes
    std::uint32_t dot_letters = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        high_bits |= c;
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        const std::uint64_t high_half = -static_cast<std::uint64_t>((c >> 6) & 1);
        present_low |= bit & ~high_half;
        present_high |= bit & high_half;
        const std::uint32_t bits = kClasses[c];
        const std::uint32_t is_hex = bits & 1;
        const std::uint32_t is_digit = (bits >> 1) & 1;
        const std::uint32_t is_alnum = (bits >> 2) & 1;
        const std::uint32_t is_upper_digit = (bits >> 3) & 1;
        const std::uint32_t is_letter = (bits >> 4) & 1;
        const std::uint32_t is_dot = (bits >> 5) & 1;
        const std::uint32_t is_separator = (bits >> 6) & 1;
        hex = (hex + 1) & -is_hex;
        digit = (digit + 1) & -is_digit;
        alnum = (alnum + 1) & -is_alnum;
        upper_digit = (upper_digit + 1) & -is_upper_digit;
        max_hex = std::max(max_hex, hex);
        max_digit = std::max(max_digit, digit);
        max_alnum = std::max(max_alnum, alnum);
        max_upper_digit = std::max(max_upper_digit, upper_digit);
        // A card run survives one space or hyphen between digits; a second one in a row, or
        // any other byte, ends it.
        const std::uint32_t keep = is_digit | (is_separator & (after_separator ^ 1));
        card = (card + is_digit) & -keep;
        after_separator = is_separator & (after_separator ^ 1);
        max_card = std::max(max_card, card);
        digits += is_digit;
        dots += is_dot;
        colons += c == ':';
        dashes += c == '-';
        dot_letters |= ((prev2 >> 5) & (prev1 >> 4) & is_letter) & 1;
        prev2 = prev1;
        prev1 = bits;
            }
    f.ascii = high_bits < 0x80;
    f.present[0] = present_low;
    f.present[1] = present_high;
    f.max_hex_run = max_hex;
    f.max_digit_run = max_digit;
    f.max_alnum_run = max_alnum;
    f.max_upper_digit_run = max_upper_digit;
    f.max_card_digits = max_card;
    f.digit_count = digits;
    f.dot_count = dots;
    f.colon_count = colons;
    f.dash_count = dashes;
    f.dot_then_two_letters = dot_letters != 0;
    return f;
}

}  // namespace veilmark

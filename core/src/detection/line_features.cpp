#include "detection/line_features.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace veilmark {

namespace {

// Per byte value, a mask per run class: all ones when the byte belongs to the class. Runs are
// updated as (run + 1) & mask, without branches or flag extraction.
struct ByteClass {
    std::uint32_t hex;
    std::uint32_t digit;
    std::uint32_t upper_digit;
    std::uint32_t letter;
    std::uint32_t card_separator;  // ' ' or '-', as 1 or 0
};

constexpr std::array<ByteClass, 256> make_classes() {
    std::array<ByteClass, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        auto mask = [](bool b) { return b ? 0xFFFFFFFFu : 0u; };
        classes[static_cast<std::size_t>(c)] = {mask(hex), mask(digit), mask(digit || upper), (upper || lower) ? 1u : 0u,
                                                (c == ' ' || c == '-') ? 1u : 0u};
    }
    return classes;
}
constexpr std::array<ByteClass, 256> kClasses = make_classes();

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool LineFeatures::contains_ignoring_case(std::string_view lower_needle) const {
    if (lower_needle.empty()) return true;
    if (text.size() < lower_needle.size()) return false;
    const std::size_t last = text.size() - lower_needle.size();
    if (lower_needle.size() >= 4) {
        // Four bytes at a time: or-ing 0x20 lower-cases ASCII letters and never turns any
        // other byte into a lower-case letter, so this is exact for needles of letters; the
        // full comparison below settles the rest.
        std::uint32_t head = 0;
        std::memcpy(&head, lower_needle.data(), 4);
        for (std::size_t i = 0; i <= last; ++i) {
            std::uint32_t word = 0;
            std::memcpy(&word, text.data() + i, 4);
            if ((word | 0x20202020u) != (head | 0x20202020u)) continue;
            std::size_t j = 0;
            while (j < lower_needle.size() && ascii_lower(text[i + j]) == lower_needle[j]) ++j;
            if (j == lower_needle.size()) return true;
        }
        return false;
    }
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
    // All state stays in registers and every update is branch-free: digit and non-digit bytes
    // alternate unpredictably in real text, so branches here would mispredict constantly.
    std::uint32_t hex = 0, digit = 0, upper_digit = 0;
    std::uint32_t max_hex = 0, max_digit = 0, max_upper_digit = 0;
    std::uint32_t card = 0, max_card = 0, after_separator = 0;
    std::uint32_t digits = 0, dots = 0, colons = 0, dashes = 0;
    std::uint32_t high_bits = 0;
    std::uint32_t prev_letter = 0, dot_before_prev = 0, prev_dot = 0;
    std::uint32_t dot_letters = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        high_bits |= c;
        f.seen[c] = 1;
        const ByteClass& k = kClasses[c];
        hex = (hex + 1) & k.hex;
        digit = (digit + 1) & k.digit;
        upper_digit = (upper_digit + 1) & k.upper_digit;
        max_hex = std::max(max_hex, hex);
        max_digit = std::max(max_digit, digit);
        max_upper_digit = std::max(max_upper_digit, upper_digit);
        // A card run survives one space or hyphen between digits; a second one in a row, or
        // any other byte, ends it.
        const std::uint32_t is_digit = k.digit & 1;
        const std::uint32_t keep = is_digit | (k.card_separator & (after_separator ^ 1));
        card = (card + is_digit) & -keep;
        after_separator = k.card_separator & (after_separator ^ 1);
        max_card = std::max(max_card, card);
        digits += is_digit;
        const std::uint32_t is_dot = c == '.';
        dots += is_dot;
        colons += c == ':';
        dashes += c == '-';
        dot_letters |= dot_before_prev & prev_letter & k.letter;
        dot_before_prev = prev_dot;
        prev_dot = is_dot;
        prev_letter = k.letter;
    }
    f.ascii = high_bits < 0x80;
    f.max_hex_run = max_hex;
    f.max_digit_run = max_digit;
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

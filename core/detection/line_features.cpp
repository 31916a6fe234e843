#include "core/detection/line_features.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veilmark {

namespace {

// The longest run of set bits over a stream of masks, bit 0 first.
struct RunTracker {
    std::uint32_t run = 0;
    std::uint32_t longest = 0;

    // Adds `width` bits (at most 16) of `mask`.
    void add(std::uint32_t mask, std::uint32_t width) {
        const std::uint32_t full = (1u << width) - 1;
        mask &= full;
        if (mask == full) {
            run += width;
            longest = std::max(longest, run);
            return;
        }
        // Ones at the bottom continue the open run; a zero ends it.
        run += static_cast<std::uint32_t>(std::countr_one(mask));
        longest = std::max(longest, run);
        // Runs wholly inside: each step shortens every run by one until none is left.
        std::uint32_t inner = 0;
        for (std::uint32_t x = mask; x != 0; x &= x >> 1) ++inner;
        longest = std::max(longest, inner);
        // Ones at the top open the next run.
        run = static_cast<std::uint32_t>(std::countl_one(mask << (32 - width)));
    }
};

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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

std::uint32_t LineFeatures::max_card_digits() const {
    if (card_digits_ >= 0) return static_cast<std::uint32_t>(card_digits_);
    // A run survives one space or hyphen between digits; a second one in a row, or any other
    // byte, ends it.
    std::uint32_t card = 0, longest = 0;
    bool after_separator = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++card;
            after_separator = false;
            longest = std::max(longest, card);
        } else if ((c == ' ' || c == '-') && !after_separator) {
            after_separator = true;
        } else {
            card = 0;
            after_separator = false;
        }
    }
    card_digits_ = static_cast<std::int32_t>(longest);
    return longest;
}

namespace {

struct ChunkMasks {
    std::uint32_t hex, digit, upper_digit, letter, dot, colon, dash;
};

// Class masks of 16 ASCII bytes, bit i for byte i.
#if defined(__SSE2__)
ChunkMasks classify(const char* bytes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // Signed byte compares are exact here: every byte is ASCII.
    const auto in_range = [&](__m128i x, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    const auto bits = [](__m128i x) { return static_cast<std::uint32_t>(_mm_movemask_epi8(x)); };
    // Or-ing 0x20 folds upper-case letters onto lower-case ones and moves no other ASCII byte
    // into a..z.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i digit = in_range(v, '0', '9');
    const __m128i upper = in_range(v, 'A', 'Z');
    const __m128i letter = in_range(folded, 'a', 'z');
    const __m128i hex_letter = in_range(folded, 'a', 'f');
    ChunkMasks m;
    m.digit = bits(digit);
    m.hex = bits(_mm_or_si128(digit, hex_letter));
    m.upper_digit = bits(_mm_or_si128(digit, upper));
    m.letter = bits(letter);
    m.dot = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
    m.colon = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
    m.dash = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    return m;
}
#else
ChunkMasks classify(const char* bytes) {
    ChunkMasks m{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        const char c = bytes[i];
        const char folded = static_cast<char>(c | 0x20);
        const bool digit = c >= '0' && c <= '9';
        const std::uint32_t bit = 1u << i;
        if (digit) m.digit |= bit;
        if (digit || (folded >= 'a' && folded <= 'f')) m.hex |= bit;
        if (digit || (c >= 'A' && c <= 'Z')) m.upper_digit |= bit;
        if (folded >= 'a' && folded <= 'z') m.letter |= bit;
        if (c == '.') m.dot |= bit;
        if (c == ':') m.colon |= bit;
        if (c == '-') m.dash |= bit;
    }
    return m;
}
#endif

}  // namespace

LineFeatures line_features(std::string_view text) {
    LineFeatures f;
    f.text = text;
    const std::size_t n = text.size();
    // Nothing reads the other features of a line with non-ASCII bytes.
    std::uint32_t high_bits = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        high_bits |= u;
        f.seen[u] = 1;
    }
    if (high_bits >= 0x80) {
        f.ascii = false;
        return f;
    }
    // Sixteen bytes at a time; a short tail is padded with NUL, which is in no class.
    RunTracker hex, digit, upper_digit;
    std::uint32_t dots = 0, colons = 0, dashes = 0, digits = 0;
    std::uint32_t prev_dot = 0, prev_letter = 0;  // masks of the chunk before
    bool dot_letters = false;
    for (std::size_t at = 0; at < n; at += 16) {
        const std::uint32_t width = static_cast<std::uint32_t>(std::min<std::size_t>(16, n - at));
        ChunkMasks m;
        if (width == 16) {
            m = classify(text.data() + at);
        } else {
            char tail[16] = {};
            std::memcpy(tail, text.data() + at, width);
            m = classify(tail);
        }
        hex.add(m.hex, width);
        digit.add(m.digit, width);
        upper_digit.add(m.upper_digit, width);
        dots += static_cast<std::uint32_t>(std::popcount(m.dot));
        colons += static_cast<std::uint32_t>(std::popcount(m.colon));
        dashes += static_cast<std::uint32_t>(std::popcount(m.dash));
        digits += static_cast<std::uint32_t>(std::popcount(m.digit));
        // A dot at position i followed by letters at i + 1 and i + 2, over this chunk and the
        // one before: positions 14 and 15 of a chunk are settled with the next one (in the
        // last chunk they have no two bytes after them).
        const std::uint32_t dot = prev_dot | (m.dot << 16);
        const std::uint32_t letter = prev_letter | (m.letter << 16);
        if ((dot & (letter >> 1) & (letter >> 2) & 0x3FFFC000u) != 0) dot_letters = true;
        prev_dot = m.dot;
        prev_letter = m.letter;
    }
    f.max_hex_run = hex.longest;
    f.max_digit_run = digit.longest;
    f.max_upper_digit_run = upper_digit.longest;
    f.digit_count = digits;
    f.dot_count = dots;
    f.colon_count = colons;
    f.dash_count = dashes;
    f.dot_then_two_letters = dot_letters;
    return f;
}

}  // namespace veilmark

#pragma once
// Cheap facts about one line, gathered in one pass, that let a detector skip a pattern which
// cannot produce a kept span on that line. Every test built on them must be a necessary
// condition of a kept span: a wrong one loses a secret. They reason about ASCII only, so a line
// with any non-ASCII byte (where \d, \w, \s and case folding reach beyond ASCII) runs every
// pattern.

#include <cstdint>
#include <string_view>

namespace veilmark {

// On a line with a non-ASCII byte only `text` and `ascii` are filled in: nothing reads the
// rest there.
struct LineFeatures {
    std::string_view text;
    bool ascii = true;
    std::uint8_t seen[256] = {};            // which byte values occur
    std::uint32_t max_hex_run = 0;          // [0-9A-Fa-f]
    std::uint32_t max_digit_run = 0;        // [0-9]
    std::uint32_t max_upper_digit_run = 0;  // [A-Z0-9]
    std::uint32_t digit_count = 0;
    std::uint32_t dot_count = 0;
    std::uint32_t colon_count = 0;
    std::uint32_t dash_count = 0;
    bool dot_then_two_letters = false;  // "." followed by two ASCII letters somewhere

  private:
    mutable std::int32_t card_digits_ = -1;  // -1 until first asked
  public:
    bool has(char c) const { return seen[static_cast<unsigned char>(c)] != 0; }
    // The most digits of one run in which single spaces or hyphens may part the digits; worked
    // out on first use, since only lines with enough digits ask.
    std::uint32_t max_card_digits() const;
    bool contains(std::string_view needle) const {
        return text.find(needle) != std::string_view::npos;
    }
    // ASCII case-insensitive search; `lower_needle` must be lower case.
    bool contains_ignoring_case(std::string_view lower_needle) const;
};

LineFeatures line_features(std::string_view text);

// A necessary condition for a pattern to yield a kept span on a line, valid for ASCII lines.
using PatternPrefilter = bool (*)(const LineFeatures&);

}  // namespace veilmark

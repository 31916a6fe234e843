#pragma once
// Lower-casing for comparisons. Full Unicode lower-casing of ASCII text is plain ASCII
// lower-casing, and recognised text is nearly always ASCII: that case skips the Unicode
// library and its allocations.

#include <string>
#include <string_view>

#include "base/unicode_text.h"

namespace veilmark::detail {

inline std::string lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return to_lower_unicode(text);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace veilmark::detail

/*
 * Walks the input once and appends a quoted JSON string to what the buffer already holds. Each
 * position is escaped, copied or replaced; bytes from 0x80 up are copied only after the whole
 * sequence they start has been checked.
 */
#include "tools/detect/json_text.h"

#include <cstdint>

namespace veilmark {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (no overlongs, no
// surrogates, nothing above U+10FFFF), or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Narrowed for four lead bytes whose second byte alone reveals a bad code point: ED A0 80
    // would be the surrogate U+D800, and A0 lies above the 0x9F bound.
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below; a sequence cut off by the end of the input counts as
    // ill-formed.
    if (bytes.size() < length) return 0;
    if (b(1) < low || b(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (const std::size_t length = utf8_sequence_length(bytes.substr(i)); length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    out.push_back('"');
}

}  // namespace veilmark

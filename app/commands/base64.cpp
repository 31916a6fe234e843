/*
 * Encodes bytes as Base64, three bytes to four characters, directly at the end of a caller's
 * string. Pieces may be cut anywhere, since bytes short of a group are carried over between append
 * calls; finish must come last, as it writes the padding.
 */
#include "app/commands/base64.h"

namespace veilmark::app {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_group(char* out, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    // The bytes 4D 61 6E form 0x4D616E, split into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t v = std::uint32_t{a} << 16 | std::uint32_t{b} << 8 | c;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
}

}  // namespace

void Base64Appender::append(std::span<const std::uint8_t> bytes) {
    taken_ += bytes.size();
    std::size_t i = 0;
    // First the group that waited for this piece.
    while (held_count_ > 0 && held_count_ < 3 && i < bytes.size())
        held_[held_count_++] = bytes[i++];
    if (held_count_ == 3) {
        const std::size_t at = out_.size();
        out_.resize(at + 4);
        put_group(out_.data() + at, held_[0], held_[1], held_[2]);
        held_count_ = 0;
    }
    // Bytes still held mean the piece ran out before filling the group.
    if (held_count_ > 0) return;
    const std::size_t groups = (bytes.size() - i) / 3;
    const std::size_t at = out_.size();
    out_.resize(at + groups * 4);
    char* out = out_.data() + at;
    for (std::size_t g = 0; g < groups; ++g, i += 3, out += 4)
        put_group(out, bytes[i], bytes[i + 1], bytes[i + 2]);
    while (i < bytes.size()) held_[held_count_++] = bytes[i++];
}

void Base64Appender::finish() {
    if (held_count_ == 0) return;
    const std::size_t at = out_.size();
    out_.resize(at + 4);
    // Absent bytes count as zero: 4D alone gives "TQ==", 4D 61 gives "TWE=".
    put_group(out_.data() + at, held_[0], held_count_ == 2 ? held_[1] : 0, 0);
    out_[at + 3] = '=';
    if (held_count_ == 1) out_[at + 2] = '=';
    held_count_ = 0;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(base64_length(bytes.size()));
    Base64Appender appender(out);
    appender.append(bytes);
    appender.finish();
    return out;
}

}  // namespace veilmark::app

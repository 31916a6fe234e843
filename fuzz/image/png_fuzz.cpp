// Feeds arbitrary bytes to the PNG decoder. Opening a ".png" or ".apng" file ends here: the path
// branch only reads the file whole (bounded) and hands its bytes over unchanged. A crash,
// sanitizer report, leak, runaway allocation or hang is a finding; an error text is the
// expected answer to garbage.
//
// libpng refuses a critical chunk whose CRC does not match, and coverage cannot see inside the
// system's libpng to learn the checksum, so nearly every mutation of a header or of the image
// data would end there. An input the decoder refuses is therefore decoded a second time with
// every chunk's CRC recomputed, which lets mutated sizes, colour types, palettes and pixel data
// through to the program's side. The retry is left out for a header of more than 4 M pixels:
// the decoder accepts images of up to 512 MiB, and allocating and clearing one for most mutated
// headers would spend the run there; the unmodified decode still meets the size checks.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/image/check_decoded.h"
#include "imageio/decode.h"

namespace {

std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Rewrites the CRC of every whole chunk after the signature; stops at the first chunk whose
// declared length runs past the end.
void fix_chunk_crcs(std::vector<std::uint8_t>& png) {
    std::size_t pos = 8;
    while (png.size() >= 12 && pos <= png.size() - 12) {
        const std::uint32_t length = read_be32(&png[pos]);
        if (length > png.size() - 12 - pos) break;
        const auto crc = static_cast<std::uint32_t>(crc32(0, &png[pos + 4], length + 4));
        std::uint8_t* out = &png[pos + 8 + length];
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
        pos += 12 + std::size_t{length};
    }
}

// Width x height of a leading IHDR chunk, or 0.
std::uint64_t declared_pixels(const std::vector<std::uint8_t>& png) {
    if (png.size() < 24 || png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R')
        return 0;
    return std::uint64_t{read_be32(&png[16])} * read_be32(&png[20]);
}

constexpr std::uint64_t kMaxRetryPixels = std::uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = veilmark::decode_png(std::span(data, size));
    veilmark::fuzz::check_decoded(decoded);
    if (decoded) return 0;
    std::vector<std::uint8_t> fixed(data, data + size);
    if (declared_pixels(fixed) > kMaxRetryPixels) return 0;
    fix_chunk_crcs(fixed);
    veilmark::fuzz::check_decoded(veilmark::decode_png(fixed));
    return 0;
}

// Feeds arbitrary bytes to the JPEG decoder, as opening a ".jpg", ".jpeg" or ".jfif" file does
// once the file is read. A crash, sanitizer report, leak, runaway allocation or hang is a
// finding; an error text is the expected answer to garbage.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/image/check_decoded.h"
#include "imageio/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veilmark::fuzz::check_decoded(veilmark::decode_jpeg(std::span(data, size)));
    return 0;
}

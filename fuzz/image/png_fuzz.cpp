// Feeds arbitrary bytes to the PNG decoder. Opening a ".png" or ".apng" file ends here: the path
// branch only reads the file whole (bounded) and hands its bytes over unchanged. A crash,
// sanitizer report, leak, runaway allocation or hang is a finding; an error text is the
// expected answer to garbage.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/image/check_decoded.h"
#include "imageio/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veilmark::fuzz::check_decoded(veilmark::decode_png(std::span(data, size)));
    return 0;
}

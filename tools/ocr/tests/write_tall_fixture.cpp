// Writes a page 900 x 4000 made of eight copies of a terminal capture, for reading a page too
// tall for the detector's input in bands: one copy lies across the middle of two bands'
// overlap, most across a band's edge (the first pass's bands start at 0, 728, 1456, 2184 and
// 2912 and are 1088 high), others across the enlarged second pass's.

#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/redaction/png_encoder.h"
#include "imageio/decode.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_tall_fixture TERMINAL.png OUT.png\n");
        return 2;
    }
    auto copy = veilmark::decode_image_file(argv[1]);
    if (!copy) {
        std::fprintf(stderr, "%s\n", copy.error().c_str());
        return 1;
    }
    veilmark::RgbImage page(copy->width, 4000);
    const std::uint8_t* background = copy->at(0, 0);
    for (std::uint32_t y = 0; y < page.height; ++y) {
        for (std::uint32_t x = 0; x < page.width; ++x) std::memcpy(page.at(x, y), background, 3);
    }
    for (std::uint32_t top : {40u, 870u, 1050u, 1420u, 2150u, 2500u, 3250u, 3900u}) {
        for (std::uint32_t y = 0; y < copy->height && top + y < page.height; ++y)
            std::memcpy(page.row(top + y), copy->row(y), copy->stride());
    }
    auto png = veilmark::encode_png(page);
    if (!png) {
        std::fprintf(stderr, "%s\n", png.error().c_str());
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    return 0;
}

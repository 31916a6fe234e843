// Writes the tool's smoke-test inputs into a directory: the two tiny model files of the set-up
// tests and a 64 x 32 PNG with one white block, which those models read as "ab".

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/commands/tests/model_files.h"
#include "core/redaction/png_encoder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fixture DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    veilmark::app::testing::write_detection_model(dir / "text-detection.qmdl", 32, 64);
    veilmark::app::testing::write_recognition_model(dir / "text-recognition.qmdl");

    veilmark::RgbImage img(64, 32);
    for (std::uint32_t y = 10; y < 20; ++y) {
        for (std::uint32_t x = 10; x < 50; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = p[1] = p[2] = 255;
        }
    }
    auto png = veilmark::encode_png(img);
    if (!png) {
        std::fprintf(stderr, "%s\n", png.error().c_str());
        return 1;
    }
    std::ofstream(dir / "block.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    return 0;
}

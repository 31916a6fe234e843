#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
// libjpeg's header needs the C size types declared first.
#include <jpeglib.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "imageio/decode.h"

namespace veilmark {
namespace {

std::vector<std::uint8_t> write_png(std::uint32_t w, std::uint32_t h, std::uint32_t format,
                                    const std::vector<std::uint8_t>& pixels) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = format;
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
    std::vector<std::uint8_t> out(size);
    EXPECT_NE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> write_jpeg(std::uint32_t w, std::uint32_t h) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(std::size_t{w} * 3, 90);
    while (c.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}
void chunk(std::vector<std::uint8_t>& v, const char* type, const std::vector<std::uint8_t>& data) {
    put32(v, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    v.insert(v.end(), td.begin(), td.end());
    put32(v, static_cast<std::uint32_t>(crc32(0, td.data(), static_cast<uInt>(td.size()))));
}

// A PNG of a few dozen bytes that declares a 100000 x 100000 RGB image.
std::vector<std::uint8_t> png_bomb() {
    std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, 100000);
    put32(ihdr, 100000);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(v, "IHDR", ihdr);
    chunk(v, "IDAT", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk(v, "IEND", {});
    return v;
}

// A valid small JPEG whose frame header is patched to claim 60000 x 60000 pixels.
std::vector<std::uint8_t> jpeg_bomb() {
    auto j = write_jpeg(16, 16);
    for (std::size_t i = 0; i + 8 < j.size(); ++i) {
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
            j[i + 5] = 0xEA;
            j[i + 6] = 0x60;
            j[i + 7] = 0xEA;
            j[i + 8] = 0x60;
            break;
        }
    }
    return j;
}

TEST(DecodePng, ConvertsEveryLayoutToRgb) {
    const std::vector<std::uint8_t> rgba = {10, 20, 30, 0,   40, 50, 60, 128,
                                            70, 80, 90, 255, 1,  2,  3,  255};
    const auto a = decode_image(write_png(2, 2, PNG_FORMAT_RGBA, rgba));
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->pixels, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3}));

    const auto g = decode_image(write_png(3, 1, PNG_FORMAT_GRAY, {0, 128, 255}));
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));
    EXPECT_EQ(g->width, 3u);
    EXPECT_EQ(g->height, 1u);
}

TEST(DecodeJpeg, ReadsRgb) {
    const auto j = decode_image(write_jpeg(20, 9));
    ASSERT_TRUE(j.has_value()) << j.error();
    EXPECT_EQ(j->width, 20u);
    EXPECT_EQ(j->height, 9u);
    EXPECT_NEAR(j->pixels[0], 90, 2);
}

TEST(DecodeImage, BadInputGivesATextNeverACrash) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string prefix;
    };
    auto png = write_png(4, 4, PNG_FORMAT_RGB, std::vector<std::uint8_t>(48, 9));
    auto jpg = write_jpeg(8, 8);
    const Case kCases[] = {
        {"empty", {}, "unsupported image format"},
        {"text",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         "unsupported image format"},
        {"png signature only", std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
         "invalid PNG image"},
        {"png cut in the header", std::vector<std::uint8_t>(png.begin(), png.begin() + 20),
         "invalid PNG image"},
        {"png cut in the data", std::vector<std::uint8_t>(png.begin(), png.end() - 20),
         "invalid PNG image"},
        {"jpeg cut in the header", std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + 30),
         "invalid JPEG image"},
        {"png bomb", png_bomb(), "image is too large (100000 x 100000 pixels"},
        {"jpeg bomb", jpeg_bomb(), "image is too large (60000 x 60000 pixels"},
    };
    for (const Case& c : kCases) {
        const auto r = decode_image(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << c.name << ": " << r.error();
    }
}

TEST(DecodeImageFile, MissingFilesAndDirectoriesAreErrors) {
    EXPECT_FALSE(decode_image_file("/nonexistent/shot.png").has_value());
    const auto dir = decode_image_file("/tmp");
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error(), "not a regular file");
}

}  // namespace
}  // namespace veilmark

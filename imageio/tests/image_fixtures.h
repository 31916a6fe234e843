#pragma once
// Image files built at run time for the decoder tests: PNGs written with libpng's classic writer
// (any layout, bit depth, transparency, gamma chunk, interlacing), JPEGs written with libjpeg
// (any colour space, Adobe marker or scan count), and hand-assembled PNG headers that declare
// more than their data holds.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
// libjpeg's header needs the C size types declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace veilmark::test {

struct PngFixture {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int bit_depth = 8;
    int color_type = PNG_COLOR_TYPE_RGB;
    // Row-major samples as stored: channel values, or palette indices for a palette image.
    std::vector<std::uint16_t> samples = {};
    std::vector<png_color> palette = {};
    std::vector<std::uint8_t> palette_alpha = {};         // tRNS of a palette image
    std::optional<png_color_16> transparent_colour = {};  // tRNS of a grey or RGB image
    bool gamma_chunk = false;                             // gAMA of 1/2.2
    bool interlaced = false;
};

inline void append_to_vector(png_structp png, png_bytep data, std::size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

inline int png_channels(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

inline std::vector<std::uint8_t> png_file(const PngFixture& fixture) {
    std::vector<std::uint8_t> out;
    const std::size_t per_row = std::size_t{fixture.width} * png_channels(fixture.color_type);
    // 16-bit samples go to libpng big-endian; below 8 bits, one sample a byte and libpng packs.
    const std::size_t sample_bytes = fixture.bit_depth == 16 ? 2 : 1;
    std::vector<std::uint8_t> rows(per_row * fixture.height * sample_bytes);
    EXPECT_EQ(fixture.samples.size(), per_row * fixture.height);
    for (std::size_t i = 0; i < fixture.samples.size() && i * sample_bytes < rows.size(); ++i) {
        if (sample_bytes == 2) {
            rows[2 * i] = static_cast<std::uint8_t>(fixture.samples[i] >> 8);
            rows[2 * i + 1] = static_cast<std::uint8_t>(fixture.samples[i]);
        } else {
            rows[i] = static_cast<std::uint8_t>(fixture.samples[i]);
        }
    }
    std::vector<png_bytep> row_pointers(fixture.height);
    for (std::uint32_t y = 0; y < fixture.height; ++y)
        row_pointers[y] = rows.data() + y * per_row * sample_bytes;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        ADD_FAILURE() << "libpng could not write the fixture";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, &append_to_vector, nullptr);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bit_depth, fixture.color_type,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!fixture.palette.empty())
        png_set_PLTE(png, info, fixture.palette.data(), static_cast<int>(fixture.palette.size()));
    if (!fixture.palette_alpha.empty())
        png_set_tRNS(png, info, fixture.palette_alpha.data(),
                     static_cast<int>(fixture.palette_alpha.size()), nullptr);
    if (fixture.transparent_colour) {
        png_color_16 colour = *fixture.transparent_colour;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (fixture.gamma_chunk) png_set_gAMA(png, info, 1 / 2.2);
    png_write_info(png, info);
    if (fixture.bit_depth < 8) png_set_packing(png);
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A JPEG of one flat value: grey when `components` is 1, colour when 3.
inline std::vector<std::uint8_t> jpeg_file(std::uint32_t w, std::uint32_t h, int components = 3,
                                           std::uint8_t value = 90) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(std::size_t{w} * components, value);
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

// A JPEG written by libjpeg from `samples` (row-major, `components` a pixel, in `in_space`).
// `stored_space` changes the colour space written to the file; `adobe_marker` overrides
// libjpeg's choice of writing one; `scans` > 0 makes it progressive with that many scans.
struct JpegFixture {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    int components = 3;
    J_COLOR_SPACE in_space = JCS_RGB;
    std::optional<J_COLOR_SPACE> stored_space = {};
    std::optional<bool> adobe_marker = {};
    std::vector<std::uint8_t> samples = {};
    int scans = 0;
    int quality = 100;
};

// A progressive script of one coefficient bit a scan for a three-component image, taken in an
// order that is valid at any length: the DC bits of all components from the highest the encoder
// allows down, then each AC coefficient of each component the same way. It holds 2,090 scans.
inline std::vector<jpeg_scan_info> one_bit_scans(int count) {
    constexpr int kTopBit = 10;
    std::vector<jpeg_scan_info> out;
    const auto add = [&](int comps, int first_component, int k, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = comps;
        for (int c = 0; c < comps; ++c) s.component_index[c] = first_component + c;
        s.Ss = k;
        s.Se = k;
        s.Ah = ah;
        s.Al = al;
        out.push_back(s);
    };
    for (int al = kTopBit; al >= 0; --al) add(3, 0, 0, al == kTopBit ? 0 : al + 1, al);
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
            for (int al = kTopBit; al >= 0; --al) add(1, c, k, al == kTopBit ? 0 : al + 1, al);
    EXPECT_LE(static_cast<std::size_t>(count), out.size());
    out.resize(std::min(out.size(), static_cast<std::size_t>(count)));
    return out;
}

inline std::vector<std::uint8_t> jpeg_encode(const JpegFixture& f) {
    EXPECT_EQ(f.samples.size(), std::size_t{f.width} * f.height * f.components);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = f.width;
    c.image_height = f.height;
    c.input_components = f.components;
    c.in_color_space = f.in_space;
    jpeg_set_defaults(&c);
    if (f.stored_space) jpeg_set_colorspace(&c, *f.stored_space);
    if (f.adobe_marker) c.write_Adobe_marker = *f.adobe_marker ? TRUE : FALSE;
    jpeg_set_quality(&c, f.quality, TRUE);
    std::vector<jpeg_scan_info> script = one_bit_scans(f.scans);
    // A scan holds at most four components, so a file with more is written a scan each.
    if (f.scans == 0 && f.components > 4) {
        for (int i = 0; i < f.components; ++i) {
            jpeg_scan_info s{};
            s.comps_in_scan = 1;
            s.component_index[0] = i;
            s.Se = 63;
            script.push_back(s);
        }
    }
    if (!script.empty()) {
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    const std::size_t row_bytes = std::size_t{f.width} * f.components;
    while (c.next_scanline < f.height) {
        auto* r = const_cast<JSAMPLE*>(f.samples.data() + c.next_scanline * row_bytes);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

// Samples that differ from pixel to pixel, so the entropy-coded data is long.
inline std::vector<std::uint8_t> noisy_samples(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::uint32_t x = 12345;
    for (auto& v : out) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

inline void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

// Appends a chunk; `declared_length` overrides the length field to claim more data than follows.
inline void put_chunk(std::vector<std::uint8_t>& v, const char* type,
                      const std::vector<std::uint8_t>& data,
                      std::optional<std::uint32_t> declared_length = std::nullopt) {
    put32(v, declared_length.value_or(static_cast<std::uint32_t>(data.size())));
    std::vector<std::uint8_t> td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    v.insert(v.end(), td.begin(), td.end());
    put32(v, static_cast<std::uint32_t>(crc32(0, td.data(), static_cast<uInt>(td.size()))));
}

struct PngHeader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t bit_depth;
    std::uint8_t color_type;
    bool transparency = false;  // a tRNS chunk (and a PLTE for palette images)
};

// A PNG of a few dozen bytes whose header declares `h`; its image data holds almost nothing.
inline std::vector<std::uint8_t> png_claiming(const PngHeader& h) {
    std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, h.width);
    put32(ihdr, h.height);
    ihdr.insert(ihdr.end(), {h.bit_depth, h.color_type, 0, 0, 0});
    put_chunk(v, "IHDR", ihdr);
    if (h.color_type == PNG_COLOR_TYPE_PALETTE) put_chunk(v, "PLTE", {1, 2, 3, 4, 5, 6});
    if (h.transparency) {
        if (h.color_type == PNG_COLOR_TYPE_PALETTE) put_chunk(v, "tRNS", {0});
        if (h.color_type == PNG_COLOR_TYPE_GRAY) put_chunk(v, "tRNS", {0, 0});
        if (h.color_type == PNG_COLOR_TYPE_RGB) put_chunk(v, "tRNS", {0, 0, 0, 0, 0, 0});
    }
    put_chunk(v, "IDAT", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    put_chunk(v, "IEND", {});
    return v;
}

}  // namespace veilmark::test

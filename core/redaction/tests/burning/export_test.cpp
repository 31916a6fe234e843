/*
 * Builds images in memory, exports them as PNG or JPEG, and checks the result both by walking the
 * raw file bytes and by decoding them again. Small parsers split a PNG into chunks and a JPEG into
 * marker segments, so a container fault shows up apart from a pixel fault. PNG output must give
 * back the source exactly, while JPEG output is held to a minimum signal-to-noise ratio, to
 * expected tables and to pinned hashes. The streaming cases pass the encoder a sink whose return
 * value decides whether it goes on. The pinned hashes hold only while the generated pixels stay
 * the same.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/redaction/exporter.h"
#include "core/redaction/jpeg_encoder.h"
#include "core/redaction/png_encoder.h"
#include "core/redaction/tests/burning/test_images.h"
#include "imageio/decode.h"

namespace veilmark {
namespace {

using test::screenshot;

// Big-endian read, as both PNG and JPEG store their numbers. Each byte is widened to unsigned
// before the shift, so a top byte of 0x80 or more cannot land in the sign bit of an int. The
// caller must make sure four bytes exist at the offset.
std::uint32_t rd32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t rd16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}

// Chunk types of a PNG, checking each chunk's CRC on the way.
std::vector<std::string> png_chunks(const std::vector<std::uint8_t>& png) {
    std::vector<std::string> types;
    // The first 8 bytes are the PNG signature, which is skipped without being compared.
    std::size_t at = 8;
    // The smallest chunk takes 12 bytes: 4 of length, 4 of type and 4 of CRC, with no data.
    while (at + 12 <= png.size()) {
        const std::uint32_t len = rd32(png, at);
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The CRC covers the type and the data but not the length field, hence the start at offset
        // 4 and the length of len + 4. The inner call with a null buffer yields zlib's starting
        // value.
        const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + at + 4, len + 4);
        EXPECT_EQ(crc, rd32(png, at + 8 + len)) << type;
        types.push_back(type);
        at += 12 + len;
    }
    // Landing exactly on the end shows that no bytes trail the last chunk and that the last chunk
    // is whole.
    EXPECT_EQ(at, png.size());
    return types;
}

TEST(PngExport, TinyImageRoundTripsWithOnlyTheThreeChunks) {
    RgbImage img(3, 2);
    // The 18 samples all differ, because 37 is odd and the values wrap modulo 256 (i = 7 gives
    // 264, stored as 8). A swapped channel, column or row would therefore fail the comparison
    // after decoding.
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const auto png = export_image_bytes(img, ImageFormat::Png, 0.9);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png_chunks(*png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // IHDR: 3 x 2, depth 8, RGB, no interlace.
    EXPECT_EQ(rd32(*png, 16), 3u);
    // The IHDR data starts at byte 16, after the 8-byte signature and the chunk's length and type.
    // Width takes bytes 16 to 19, height 20 to 23, then come one byte each for depth, colour type,
    // compression, filter and interlace.
    EXPECT_EQ(rd32(*png, 20), 2u);
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ((*png)[25], 2);
    EXPECT_EQ((*png)[28], 0);
    const auto back = decode_png(*png);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, img);
}

TEST(PngExport, ManyStripsJoinIntoOneLosslessStream) {
    struct Case {
        std::uint32_t w, h;
    };
    // Sizes that cut the rows into several deflate strips, one with a single short last strip.
    const Case kCases[] = {{300, 1000}, {1, 5000}, {4001, 67}};
    for (const Case& c : kCases) {
        const RgbImage img = screenshot(c.w, c.h);
        const auto png = export_image_bytes(img, ImageFormat::Png, 1.0);
        ASSERT_TRUE(png.has_value());
        // The number of IDAT chunks is left open here; the point is that splitting the work adds
        // no other chunk type.
        for (const auto& t : png_chunks(*png))
            EXPECT_TRUE(t == "IHDR" || t == "IDAT" || t == "IEND") << t;
        const auto back = decode_png(*png);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, img) << c.w << "x" << c.h;
    }
}

// Pixels that barely compress, so the file is about as long as the rows.
RgbImage noise(std::uint32_t w, std::uint32_t h) {
    RgbImage img(w, h);
    // A fixed seed gives the same pixels on each run. The unsigned multiply and add wrap modulo
    // 2^32, which is well defined.
    std::uint32_t v = 12345;
    for (std::uint8_t& p : img.pixels) {
        v = v * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short periods
        // and would compress well.
        p = static_cast<std::uint8_t>(v >> 24);
    }
    return img;
}

TEST(PngExport, StreamedAcrossBatchesAndChunksIntoOneLosslessFile) {
    // One row a strip and more strips than one batch deflates at once; about nine IDAT chunks.
    const RgbImage img = noise(43'691, 70);
    // A row is 43,691 * 3 = 131,073 bytes, one more than 128 KiB, and the 70 rows come to
    // 9,175,110 bytes before filter bytes are added.
    std::vector<std::uint8_t> streamed;
    std::size_t pieces = 0;
    // Returning true asks for more. The pieces are joined in the order they arrive, so the checks
    // below also prove that the encoder hands them over in file order.
    const auto done = encode_png_to(img, [&](std::span<const std::uint8_t> piece) {
        streamed.insert(streamed.end(), piece.begin(), piece.end());
        ++pieces;
        return true;
    });
    ASSERT_TRUE(done.has_value()) << done.error();
    // The result has two layers: an error if encoding failed, otherwise a bool that is true when
    // the sink accepted the file to its end.
    EXPECT_TRUE(*done);
    EXPECT_GT(pieces, 8u);
    // The size bound must hold even for pixels that hardly compress, which is the case most likely
    // to break it.
    EXPECT_LE(streamed.size(), png_size_bound(img));
    const auto chunks = png_chunks(streamed);
    EXPECT_GT(std::count(chunks.begin(), chunks.end(), "IDAT"), 8);
    const auto back = decode_png(streamed);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, img);
}

// A refusal is not an error: the result still holds a value, but that value is false. The sink
// must not be called again once it has said no.
TEST(PngExport, ASinkThatRefusesStopsTheEncoding) {
    const RgbImage img = noise(43'691, 70);
    std::size_t received = 0;
    std::size_t calls_after_refusal = 0;
    bool refused = false;
    const auto done = encode_png_to(img, [&](std::span<const std::uint8_t> piece) {
        if (refused) ++calls_after_refusal;
        received += piece.size();
        // The byte count only grows, so once this turns true it stays true. It trips on the first
        // piece that takes the total past 2 MiB.
        refused = received > (std::size_t{2} << 20);
        return !refused;
    });
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_FALSE(*done);
    EXPECT_EQ(calls_after_refusal, 0u);
    // The whole image is over 9 million bytes of noise, so staying under 4 MiB shows that the
    // encoder stopped early and that no single piece was very large.
    EXPECT_LT(received, std::size_t{4} << 20);
}

TEST(JpegExport, QualityFractionMapsToOneToHundred) {
    struct Case {
        double fraction;
        int q;
    };
    // The fraction is multiplied by 100, rounded and clamped: 0.625 gives 62.5 and rounds up to
    // 63, while 0.004 gives 0.4, rounds to 0 and is raised to 1. NaN must end at the lowest
    // quality, since it passes no ordinary range comparison.
    const Case kCases[] = {{0.85, 85}, {0.625, 63}, {0.004, 1},        {0.0, 1}, {-3.0, 1},
                           {1.0, 100}, {7.0, 100},  {std::nan(""), 1}, {0.5, 50}};
    for (const Case& c : kCases)
        EXPECT_EQ(jpeg_quality_from_fraction(c.fraction), c.q) << c.fraction;
}

// Quality 50 leaves the base tables unscaled, so their first rows can be compared directly. The
// function returns entries row by row, not in the zig-zag order used in the file.
TEST(JpegExport, QuantisationTablesScaleWithQuality) {
    const auto luma50 = jpeg_quant_table(0, 50);
    const auto chroma50 = jpeg_quant_table(1, 50);
    const std::uint8_t luma_row0[8] = {16, 11, 10, 16, 24, 40, 51, 61};
    const std::uint8_t chroma_row0[8] = {17, 18, 24, 47, 99, 99, 99, 99};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(luma50[i], luma_row0[i]);
        EXPECT_EQ(chroma50[i], chroma_row0[i]);
    }
    EXPECT_EQ(luma50[63], 99);
    EXPECT_EQ(jpeg_quant_table(0, 90)[0], 3);   // 16 * 20 / 100 rounded
    EXPECT_EQ(jpeg_quant_table(0, 25)[0], 32);  // S = 200
    for (int t = 0; t < 2; ++t) {
        // At quality 100 the scale factor is 0, so each entry would become 0. It must be raised to
        // 1, because coefficients are divided by these entries.
        for (auto e : jpeg_quant_table(t, 100)) EXPECT_EQ(e, 1);
        const auto q1 = jpeg_quant_table(t, 1);  // S = 5000: every entry clamps at 255
        for (auto e : q1) EXPECT_EQ(e, 255);
    }
}

// The body leaves out both the marker and the two length bytes, so index 0 is the first payload
// byte.
struct Segment {
    std::uint8_t marker;
    std::vector<std::uint8_t> body;
};

// Marker segments up to and including SOS, then checks the entropy data runs to EOI with
// every 0xFF byte stuffed.
std::vector<Segment> jpeg_segments(const std::vector<std::uint8_t>& j) {
    std::vector<Segment> segs;
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    // The start marker has no length field, so the walk over segments begins right after its two
    // bytes.
    std::size_t at = 2;
    while (at + 4 <= j.size()) {
        EXPECT_EQ(j[at], 0xFF);
        const std::uint8_t m = j[at + 1];
        // The stored length counts its own two bytes but not the marker. The body thus runs from
        // at + 4 to at + 2 + len, which is also where the next marker starts.
        const std::uint32_t len = rd16(j, at + 2);
        segs.push_back(
            {m, std::vector<std::uint8_t>(j.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                          j.begin() + static_cast<std::ptrdiff_t>(at + 2 + len))});
        at += 2 + len;
        // Entropy-coded data follows the SOS header without a length, so the walk by segments has
        // to end here.
        if (m == 0xDA) break;
    }
    // The bound leaves out the last two bytes, which are the end marker and are checked
    // separately. A restart marker would fail this scan too, as its second byte is not zero.
    for (; at + 2 < j.size(); ++at) {
        if (j[at] == 0xFF) {
            EXPECT_EQ(j[at + 1], 0x00) << "unstuffed marker byte at " << at;
            // Steps over the stuffed zero; the loop's own increment then moves to the next data
            // byte.
            ++at;
        }
    }
    EXPECT_EQ(j[j.size() - 2], 0xFF);
    EXPECT_EQ(j[j.size() - 1], 0xD9);
    return segs;
}

TEST(JpegExport, BaselineLayoutInFixedSegmentOrder) {
    const RgbImage img = screenshot(37, 21);
    const auto jpg = export_image_bytes(img, ImageFormat::Jpeg, 0.75);
    ASSERT_TRUE(jpg.has_value());
    const auto segs = jpeg_segments(*jpg);
    std::vector<std::uint8_t> got;
    for (const auto& s : segs) got.push_back(s.marker);
    // SOF0 comes right after APP0, before the tables.
    const std::vector<std::uint8_t> want = {0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
    ASSERT_EQ(got, want);

    const auto& app0 = segs[0].body;
    EXPECT_EQ(app0, (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
    const auto& sof = segs[1].body;
    // Eight bits per sample, then height 21 before width 37, then three components of id, sampling
    // and table. Sampling 0x11 for each of them means that chroma is stored at full resolution.
    EXPECT_EQ(sof,
              (std::vector<std::uint8_t>{8, 0, 21, 0, 37, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
    const auto luma = jpeg_quant_table(0, 75);
    const auto chroma = jpeg_quant_table(1, 75);
    // One byte of table id, then 64 one-byte entries. Entry n of the zig-zag order is therefore at
    // body index n + 1.
    ASSERT_EQ(segs[2].body.size(), 65u);
    ASSERT_EQ(segs[3].body.size(), 65u);
    EXPECT_EQ(segs[2].body[0], 0);
    EXPECT_EQ(segs[3].body[0], 1);
    // Zig-zag order: positions 1 and 2 are (0,1) and (1,0).
    EXPECT_EQ(segs[2].body[1], luma[0]);
    EXPECT_EQ(segs[2].body[2], luma[1]);
    EXPECT_EQ(segs[2].body[3], luma[8]);
    EXPECT_EQ(segs[3].body[3], chroma[8]);
    EXPECT_EQ(segs[2].body[64], luma[63]);
    const std::uint8_t dht_ids[4] = {0x00, 0x10, 0x01, 0x11};
    // One byte for class and id, 16 counts of codes per length, then the symbols: 12 for a DC
    // table and 162 for an AC table. The high nibble of the id byte is 0 for DC and 1 for AC.
    const std::size_t dht_sizes[4] = {1 + 16 + 12, 1 + 16 + 162, 1 + 16 + 12, 1 + 16 + 162};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(segs[4 + i].body[0], dht_ids[i]);
        EXPECT_EQ(segs[4 + i].body.size(), dht_sizes[i]);
    }
    EXPECT_EQ(segs[8].body, (std::vector<std::uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// Peak signal-to-noise ratio in decibels over the samples of both images. A mean squared error of
// 65.025 gives 65025 / 65.025 = 1000, which is 30 dB. Both images must have the same size, since
// the index runs over the first one only.
double psnr(const RgbImage& a, const RgbImage& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        se += d * d;
    }
    const double mse = se / static_cast<double>(a.pixels.size());
    // Identical images would divide by zero, so they get a fixed score above each threshold used
    // here.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(JpegExport, DecodesCloseToTheSourceAtEveryQuality) {
    struct Case {
        std::uint32_t w, h;
        double quality;
        double min_psnr;
    };
    const Case kCases[] = {
        {37, 21, 1.0, 40.0},   {64, 64, 0.9, 30.0},   {1, 1, 0.9, 30.0},
        {300, 170, 0.5, 22.0}, {123, 77, 0.01, 12.0}, {640, 400, 0.95, 32.0},
    };
    for (const Case& c : kCases) {
        const RgbImage img = screenshot(c.w, c.h);
        const auto jpg = export_image_bytes(img, ImageFormat::Jpeg, c.quality);
        ASSERT_TRUE(jpg.has_value());
        const auto back = decode_jpeg(*jpg);
        ASSERT_TRUE(back.has_value()) << back.error();
        // The sizes must match before psnr runs, or it would index past the smaller image.
        ASSERT_EQ(back->width, c.w);
        ASSERT_EQ(back->height, c.h);
        EXPECT_GT(psnr(img, *back), c.min_psnr) << c.w << "x" << c.h << " q" << c.quality;
    }
}

TEST(JpegExport, FlatColoursSurviveExactlyAtFullQuality) {
    RgbImage img(24, 16);
    // Each panel is 8 pixels wide, so each 8 x 8 block holds one flat colour. Only rounding in the
    // colour conversion and the transform can then shift a sample, hence the tolerance of 1.
    const std::uint8_t colours[3][3] = {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}};
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 24; ++x)
            for (int c = 0; c < 3; ++c) img.at(x, y)[c] = colours[x / 8][c];
    const auto jpg = export_image_bytes(img, ImageFormat::Jpeg, 1.0);
    ASSERT_TRUE(jpg.has_value());
    const auto back = decode_jpeg(*jpg);
    ASSERT_TRUE(back.has_value());
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        EXPECT_NEAR(back->pixels[i], img.pixels[i], 1) << i;
}

TEST(JpegExport, SizeLimitGivesTheEncodeError) {
    struct Case {
        std::uint32_t w, h;
        bool ok;
    };
    // JPEG stores each side in 16 bits, so 65535 is the largest that fits and is tried on both
    // axes. A side of zero fails with the same message.
    const Case kCases[] = {
        {70000, 10, false}, {10, 70000, false}, {65535, 1, true}, {1, 65535, true}, {0, 0, false}};
    for (const Case& c : kCases) {
        RgbImage img(c.w, c.h);
        const auto jpg = export_image_bytes(img, ImageFormat::Jpeg, 0.9);
        EXPECT_EQ(jpg.has_value(), c.ok) << c.w << "x" << c.h;
        if (!c.ok) {
            EXPECT_EQ(jpg.error().kind, ExportError::Kind::Encode);
            EXPECT_EQ(describe_export_error(jpg.error()),
                      "encode failed: Format error encoding Jpeg:\nInvalid image size (" +
                          std::to_string(c.w) + " x " + std::to_string(c.h) +
                          ") to encode as JPEG: width and height must be >= 1 and <= 65535");
        }
    }
    // PNG stores its sides in 32 bits, so a width that JPEG refuses still exports.
    EXPECT_TRUE(export_image_bytes(RgbImage(70000, 10), ImageFormat::Png, 0.9).has_value());
}

// Fixed images for pinning the coded bytes: the strokes of the screenshot fixture, noise
// (large coefficients, long codes, zero runs past 16 and 0xFF bytes that need stuffing), and
// flat panels with hard edges (mostly uniform blocks, as real screenshots are).
RgbImage pinned_image(int kind, std::uint32_t w, std::uint32_t h) {
    if (kind == 0) return screenshot(w, h);
    RgbImage img(w, h);
    // The xorshift state must start nonzero, because zero maps to itself. It advances once per
    // channel even when the sample ignores it, so a change to the loop order or the seed alters
    // the pixels and with them the pinned hashes.
    std::uint32_t s = 0x9E3779B9u;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.at(x, y);
            for (int c = 0; c < 3; ++c) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                if (kind == 1) {
                    p[c] = static_cast<std::uint8_t>(s >> 24);
                } else {
                    // Tiles of 13 x 9 pixels do not line up with the 8 x 8 blocks, so edges fall
                    // inside blocks. Column 0 of the top row gives 0 and is coloured, column 13
                    // gives 1 and is light.
                    const bool edge = (x / 13 + y / 9) % 3 == 0;
                    // About 6 in 256 samples become dots. The choice is made per channel from the
                    // top byte, and the value comes from a different byte of the state.
                    const bool dot = (s >> 24) < 6;
                    p[c] = dot    ? static_cast<std::uint8_t>(s >> 8)
                           : edge ? static_cast<std::uint8_t>(40 + 60 * c)
                                  : 250;
                }
            }
        }
    }
    return img;
}

// FNV-1a with its 64-bit constants: the xor comes before the multiply, and the product wraps
// modulo 2^64. Swapping the two steps would give other hashes.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The coded bytes are pinned so that a faster coding path cannot change a single bit of the
// output: every size below spans several strips and ends in partial blocks.
TEST(JpegExport, CodedBytesArePinnedAcrossQualities) {
    struct Case {
        int kind;
        std::uint32_t w, h;
        // Passed straight to the encoder as 1 to 100, without the mapping from a fraction.
        int quality;
        std::uint64_t fnv;
    };
    const Case kCases[] = {
        {0, 203, 141, 1, 0x544ea48a138bd984ull},  {0, 203, 141, 25, 0x6e03f17c35d46573ull},
        {0, 203, 141, 50, 0xc512d1aa995e29bcull}, {0, 203, 141, 75, 0x416d8646ff78ab44ull},
        {0, 203, 141, 90, 0xf25ae94b65408aefull}, {0, 203, 141, 100, 0xdf4e8a94a1485e88ull},
        {1, 77, 150, 1, 0xb923e2a8d89afd40ull},   {1, 77, 150, 25, 0x28190228f22f407dull},
        {1, 77, 150, 50, 0x315b0514bff3b915ull},  {1, 77, 150, 75, 0xb0a7ed614efa2ee8ull},
        {1, 77, 150, 90, 0x2c5697ce25b50a64ull},  {1, 77, 150, 100, 0x8f38d6ac43777d3dull},
        {2, 130, 197, 1, 0xe3de0785701ab630ull},  {2, 130, 197, 25, 0x41d5c484d5da06b9ull},
        {2, 130, 197, 50, 0xa033bf6f43acd07bull}, {2, 130, 197, 75, 0x6b381c81da14ed71ull},
        {2, 130, 197, 90, 0x5a4f990c2bd4d6daull}, {2, 130, 197, 100, 0xd8ace24bce023b1eull},
    };
    for (const Case& c : kCases) {
        const RgbImage img = pinned_image(c.kind, c.w, c.h);
        const auto jpg = encode_jpeg(img, c.quality);
        ASSERT_TRUE(jpg.has_value());
        // On a mismatch the message prints the new hash in hex, in the form the table uses.
        EXPECT_EQ(fnv1a(*jpg), c.fnv)
            << "kind " << c.kind << " q" << c.quality << " got 0x" << std::hex << fnv1a(*jpg);
        // The processor-specific coder is picked at run time; the portable one must agree.
        const auto portable = encode_jpeg_portable(img, c.quality);
        ASSERT_TRUE(portable.has_value());
        // The bytes themselves are compared here, so this check does not depend on the hash.
        EXPECT_TRUE(*portable == *jpg) << "kind " << c.kind << " q" << c.quality;
    }
}

// The prefix names the kind of failure, and the message passed in follows it unchanged.
TEST(ExportError, DisplayTexts) {
    EXPECT_EQ(describe_export_error(ExportError::encode("boom")), "encode failed: boom");
    EXPECT_EQ(describe_export_error(ExportError::io("No space left on device (os error 28)")),
              "io error: No space left on device (os error 28)");
}

}  // namespace
}  // namespace veilmark

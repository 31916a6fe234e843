#include "imageio/decode.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/tests/image_fixtures.h"

namespace veilmark {
namespace {

using test::jpeg_encode;
using test::jpeg_file;
using test::JpegFixture;
using test::noisy_samples;
using test::png_claiming;
using test::png_file;
using test::PngFixture;
using test::PngHeader;

// 16-bit samples and the 8-bit values they round to: the ends, a value that gamma conversion
// would lift to about 186, and the two sides of a rounding boundary (257 * 100 + 128.5).
const std::vector<std::uint16_t> kWide = {0, 65535, 32896, 25828, 25829};
const std::vector<std::uint8_t> kNarrow = {0, 255, 128, 100, 101};

// The samples of kWide, pixel by pixel, with each channel c taking the value c places further on,
// so a swapped channel shows; `channels` of them a pixel, `alpha` (if any) last.
std::vector<std::uint16_t> wide_pixels(int channels, bool alpha) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < kWide.size(); ++i) {
        for (int c = 0; c < channels; ++c) out.push_back(kWide[(i + c) % kWide.size()]);
        if (alpha) out.push_back(i == 0 ? 0 : kWide[(i + 3) % kWide.size()]);
    }
    return out;
}
std::vector<std::uint8_t> narrow_rgb(int channels) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < kNarrow.size(); ++i)
        for (int c = 0; c < 3; ++c) out.push_back(kNarrow[(i + (channels == 1 ? 0 : c)) % 5]);
    return out;
}

PngFixture sixteen_bit(int color_type, int channels, bool alpha) {
    PngFixture s;
    s.width = 5;
    s.bit_depth = 16;
    s.color_type = color_type;
    s.samples = wide_pixels(channels, alpha);
    return s;
}

TEST(DecodePng, EveryLayoutKeepsItsStoredValues) {
    struct Case {
        const char* name;
        PngFixture png;
        std::vector<std::uint8_t> rgb;
    };
    PngFixture sixteen_with_gamma = sixteen_bit(PNG_COLOR_TYPE_RGB, 3, false);
    sixteen_with_gamma.gamma_chunk = true;
    PngFixture sixteen_interlaced = sixteen_bit(PNG_COLOR_TYPE_GRAY, 1, false);
    sixteen_interlaced.width = 1;
    sixteen_interlaced.height = 5;
    sixteen_interlaced.interlaced = true;

    const Case kCases[] = {
        {"16-bit grey", sixteen_bit(PNG_COLOR_TYPE_GRAY, 1, false), narrow_rgb(1)},
        {"16-bit grey with alpha", sixteen_bit(PNG_COLOR_TYPE_GRAY_ALPHA, 1, true), narrow_rgb(1)},
        {"16-bit RGB", sixteen_bit(PNG_COLOR_TYPE_RGB, 3, false), narrow_rgb(3)},
        {"16-bit RGBA, first pixel transparent", sixteen_bit(PNG_COLOR_TYPE_RGB_ALPHA, 3, true),
         narrow_rgb(3)},
        {"16-bit RGB with a gamma chunk", sixteen_with_gamma, narrow_rgb(3)},
        {"16-bit grey interlaced", sixteen_interlaced, narrow_rgb(1)},
        {"8-bit RGB with a gamma chunk",
         {.width = 3, .samples = {10, 20, 30, 128, 128, 128, 250, 5, 99}, .gamma_chunk = true},
         {10, 20, 30, 128, 128, 128, 250, 5, 99}},
        {"8-bit RGBA, transparent pixels keep their colour",
         {.width = 3,
          .color_type = PNG_COLOR_TYPE_RGB_ALPHA,
          .samples = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255}},
         {10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {"8-bit grey",
         {.width = 3, .color_type = 0, .samples = {0, 128, 255}},
         {0, 0, 0, 128, 128, 128, 255, 255, 255}},
        {"2-bit grey",
         {.width = 4, .bit_depth = 2, .color_type = 0, .samples = {0, 1, 2, 3}},
         {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
        {"8-bit grey, tRNS makes 128 transparent",
         {.width = 2,
          .color_type = 0,
          .samples = {128, 3},
          .transparent_colour = {{0, 0, 0, 0, 128}}},
         {128, 128, 128, 3, 3, 3}},
        {"4-bit palette, entry 0 transparent",
         {.width = 3,
          .bit_depth = 4,
          .color_type = PNG_COLOR_TYPE_PALETTE,
          .samples = {0, 1, 0},
          .palette = {{200, 10, 20}, {5, 6, 7}},
          .palette_alpha = {0}},
         {200, 10, 20, 5, 6, 7, 200, 10, 20}},
        {"8-bit RGB interlaced",
         {.width = 3,
          .height = 3,
          .samples = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                      15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
          .interlaced = true},
         {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
          15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
    };
    for (const Case& c : kCases) {
        const auto image = decode_png(png_file(c.png));
        ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
        EXPECT_EQ(image->width, c.png.width) << c.name;
        EXPECT_EQ(image->height, c.png.height) << c.name;
        EXPECT_EQ(image->pixels, c.rgb) << c.name;
    }
}

TEST(DecodePng, AWideImageWithinTheMemoryLimitDecodes) {
    // Wider than libpng's default width limit; only the memory limit bounds an image.
    PngFixture fixture{.width = 1'000'001, .color_type = PNG_COLOR_TYPE_GRAY};
    fixture.samples.assign(fixture.width, 7);
    const auto image = decode_png(png_file(fixture));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 1'000'001u);
    EXPECT_EQ(image->pixels.back(), 7);
}

// A PNG of a few dozen bytes: a header, then an ancillary chunk of `type` whose length field
// claims 2 GiB with three bytes behind it.
std::vector<std::uint8_t> png_with_chunk_claiming_2_gib(const char* type) {
    const auto png = png_file({.samples = {1, 2, 3}});
    std::vector<std::uint8_t> out(png.begin(), png.begin() + 33);  // signature and IHDR
    test::put_chunk(out, type, {'a', 0, 'b'}, 0x7FFFFFFF);
    return out;
}

// The largest the process's address space has been, in KiB: unlike the resident size it also
// counts memory allocated and never touched. A forked child starts it afresh at its size then.
long peak_address_space_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = -1;
    while (status >> key) {
        if (key == "VmPeak:") {
            status >> kib;
            break;
        }
    }
    return kib;
}

TEST(DecodePng, AChunkClaiming2GiBIsRefusedWithoutBeingAllocated) {
    const char* const kTypes[] = {"tEXt", "zTXt", "iTXt", "sPLT", "prVt"};
    for (const char* type : kTypes) {
        const auto r = decode_png(png_with_chunk_claiming_2_gib(type));
        ASSERT_FALSE(r.has_value()) << type;
        EXPECT_EQ(r.error().rfind("invalid PNG image: ", 0), 0u) << type << ": " << r.error();
    }
    // Measured in a child, so that what earlier tests allocated cannot hide what decoding does.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long before = peak_address_space_kib();
        for (const char* type : kTypes) (void)decode_png(png_with_chunk_claiming_2_gib(type));
        const long after = peak_address_space_kib();
        _exit(before > 0 && after - before < 64 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "decoding allocated 64 MiB or more";
}

TEST(DecodeJpeg, ReadsColourAndGrey) {
    struct Case {
        int components;
    };
    const Case kCases[] = {{3}, {1}};
    for (const Case& c : kCases) {
        const auto j = decode_jpeg(jpeg_file(20, 9, c.components, 90));
        ASSERT_TRUE(j.has_value()) << j.error();
        EXPECT_EQ(j->width, 20u);
        EXPECT_EQ(j->height, 9u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(j->pixels[i], 90, 2) << c.components;
    }
}

// Where the `n`th scan (from 1) begins: its SOS marker. Entropy-coded data never holds 0xFF
// followed by a marker code other than a restart, so the first match is the marker.
std::size_t scan_start(const std::vector<std::uint8_t>& jpeg, int n) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && --n == 0) return i;
    ADD_FAILURE() << "no such scan";
    return jpeg.size();
}

std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& bytes, std::size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

TEST(DecodeJpeg, ATruncatedOrCorruptFileIsAnErrorNotInventedPixels) {
    const auto baseline =
        jpeg_encode({.width = 64, .height = 64, .samples = noisy_samples(64 * 64 * 3)});
    const auto progressive = jpeg_encode({.samples = noisy_samples(16 * 16 * 3), .scans = 30});
    // An end-of-image marker written over the middle of the first scan's data.
    auto end_marker_inside_the_data = baseline;
    const std::size_t middle = (scan_start(baseline, 1) + baseline.size()) / 2;
    end_marker_inside_the_data[middle] = 0xFF;
    end_marker_inside_the_data[middle + 1] = 0xD9;

    const std::string kEnds = "invalid JPEG image: the file ends before the image data does";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const Case kCases[] = {
        {"baseline cut in its data", cut(baseline, baseline.size() * 3 / 4), kEnds},
        {"baseline without its end marker", cut(baseline, baseline.size() - 2), kEnds},
        {"progressive cut after its fourth scan", cut(progressive, scan_start(progressive, 5)),
         kEnds},
        {"progressive cut inside a scan", cut(progressive, scan_start(progressive, 5) + 12), kEnds},
        {"baseline with an end marker inside its data", end_marker_inside_the_data,
         "invalid JPEG image: Corrupt JPEG data: premature end of data segment"},
    };
    ASSERT_TRUE(decode_jpeg(baseline).has_value());
    ASSERT_TRUE(decode_jpeg(progressive).has_value());
    for (const Case& c : kCases) {
        const auto image = decode_jpeg(c.bytes);
        ASSERT_FALSE(image.has_value()) << c.name;
        EXPECT_EQ(image.error(), c.error) << c.name;
    }
}

TEST(DecodeJpeg, MoreScansThanTheLimitAreRefused) {
    struct Case {
        int scans;
        const char* error;  // nullptr: the image loads
    };
    const Case kCases[] = {
        {kMaxJpegScans, nullptr},
        {kMaxJpegScans + 1, "invalid JPEG image: more than 100 scans"},
        {2090, "invalid JPEG image: more than 100 scans"},
    };
    for (const Case& c : kCases) {
        const auto image =
            decode_jpeg(jpeg_encode({.samples = noisy_samples(16 * 16 * 3), .scans = c.scans}));
        if (c.error == nullptr) {
            ASSERT_TRUE(image.has_value()) << c.scans << ": " << image.error();
            EXPECT_EQ(image->width, 16u);
        } else {
            ASSERT_FALSE(image.has_value()) << c.scans;
            EXPECT_EQ(image.error(), c.error);
        }
    }
}

// Ink values (C, M, Y, K; 0 is no ink) of a 32 x 16 image's two 16 x 16 halves, and the RGB each
// must show: the complement of each ink scaled by the complement of black.
constexpr std::uint8_t kLeftInk[4] = {0, 255, 255, 0};
constexpr std::uint8_t kLeftRgb[3] = {255, 0, 0};
constexpr std::uint8_t kRightInk[4] = {51, 102, 153, 51};
constexpr std::uint8_t kRightRgb[3] = {163, 122, 82};

// The two-ink image as stored: Adobe files hold every ink value inverted.
JpegFixture two_ink_halves(J_COLOR_SPACE stored, bool adobe_marker) {
    JpegFixture f{.width = 32,
                  .components = 4,
                  .in_space = JCS_CMYK,
                  .stored_space = stored,
                  .adobe_marker = adobe_marker};
    for (std::uint32_t y = 0; y < f.height; ++y) {
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint8_t* ink = x < 16 ? kLeftInk : kRightInk;
            for (int c = 0; c < 4; ++c) f.samples.push_back(adobe_marker ? 255 - ink[c] : ink[c]);
        }
    }
    return f;
}

TEST(DecodeJpeg, CmykAndYcckBecomeRgb) {
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe_marker;
    };
    const Case kCases[] = {
        {"CMYK with an Adobe marker: inverted ink", JCS_CMYK, true},
        {"CMYK without an Adobe marker: plain ink", JCS_CMYK, false},
        {"YCCK, which always has an Adobe marker", JCS_YCCK, true},
    };
    for (const Case& c : kCases) {
        const auto image = decode_jpeg(jpeg_encode(two_ink_halves(c.stored, c.adobe_marker)));
        ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
        ASSERT_EQ(image->width, 32u) << c.name;
        ASSERT_EQ(image->height, 16u) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(image->row(8)[4 * 3 + i], kLeftRgb[i], 3) << c.name << " left " << i;
            EXPECT_NEAR(image->row(8)[28 * 3 + i], kRightRgb[i], 3) << c.name << " right " << i;
        }
    }
}

TEST(DecodeJpeg, OtherComponentCountsAreRefusedByName) {
    struct Case {
        int components;
        const char* error;
    };
    const Case kCases[] = {
        {2, "invalid JPEG image: 2-component images are not supported"},
        {5, "invalid JPEG image: 5-component images are not supported"},
    };
    for (const Case& c : kCases) {
        const JpegFixture f{.width = 8,
                            .height = 8,
                            .components = c.components,
                            .in_space = JCS_UNKNOWN,
                            .samples = noisy_samples(std::size_t{64} * c.components)};
        const auto image = decode_jpeg(jpeg_encode(f));
        ASSERT_FALSE(image.has_value()) << c.components;
        EXPECT_EQ(image.error(), c.error);
    }
}

// A valid small JPEG whose frame header is patched to claim 60000 x 60000 pixels.
std::vector<std::uint8_t> jpeg_claiming_60000_square() {
    auto j = jpeg_file(16, 16);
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

TEST(DecodeImage, AnImageOverTheMemoryLimitIsRefusedBeforeDecoding) {
    // The limit counts the larger of the decoder's own output and the RGB image made from it,
    // 536870912 bytes at most; none of these files
    // holds data for more than a pixel, so reaching the data would fail with another text.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case kCases[] = {
        {"RGBA 16-bit 20000 x 20000: 3.2 GB", png_claiming({20000, 20000, 16, 6})},
        {"RGB 8-bit 100000 x 100000", png_claiming({100000, 100000, 8, 2})},
        {"palette with tRNS 12000 x 12000: 4 bytes a pixel, 576 MB",
         png_claiming({12000, 12000, 8, 3, true})},
        {"RGB with tRNS 12000 x 12000: 4 bytes a pixel", png_claiming({12000, 12000, 8, 2, true})},
        {"1-bit grey 23171 x 23171: a byte a pixel, 536895241 bytes",
         png_claiming({23171, 23171, 1, 0})},
        // The RGB image made from a grey file holds three bytes a pixel: 1.6 GB here.
        {"8-bit grey 23170 x 23170: 537 MB grey, 1.6 GB as RGB",
         png_claiming({23170, 23170, 8, 0})},
        {"8-bit grey 14000 x 14000: 196 MB grey, 588 MB as RGB",
         png_claiming({14000, 14000, 8, 0})},
        {"largest width the format allows", png_claiming({0x7FFFFFFF, 1, 8, 2})},
        {"JPEG 60000 x 60000", jpeg_claiming_60000_square()},
    };
    for (const Case& c : kCases) {
        const auto r = decode_image(c.bytes);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), "Memory limit exceeded") << c.name;
    }
}

TEST(DecodeImage, BadInputGivesATextNeverACrash) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string prefix;
    };
    auto png = png_file({.width = 4, .height = 4, .samples = std::vector<std::uint16_t>(48, 9)});
    auto jpg = jpeg_file(8, 8);
    // A text chunk claiming 2 GiB in a file of a few dozen bytes.
    auto huge_chunk = std::vector<std::uint8_t>(png.begin(), png.begin() + 33);
    test::put_chunk(huge_chunk, "tEXt", {'a', 0, 'b'}, 0x7FFFFFFF);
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
        {"png with a chunk claiming 2 GiB", huge_chunk, "invalid PNG image"},
        {"jpeg cut in the header", std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + 30),
         "invalid JPEG image"},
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

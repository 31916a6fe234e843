// Writes the image fuzzers' seeds: small PNG files in every colour type, bit depth and
// interlacing the decoder converts, with transparency, ancillary chunks and split image data;
// small JPEG files baseline, progressive, arithmetic-coded, with restarts, in grey, colour and
// CMYK; and a truncated or damaged copy of each kind. Usage: image_make_corpus PNG_DIR JPEG_DIR

#include <png.h>

#include <cstdio>
// libjpeg's header needs the C size types declared first.
#include <jpeglib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The directory must already exist, since fopen does not create it. A file that cannot be opened
// is reported and skipped, and the remaining seeds are still written.
void write(const std::string& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A byte pattern in which neighbouring samples differ.
std::uint8_t sample(std::size_t i) {
    // The cast keeps the low byte: sample(0) is 11 and sample(7) is 270 - 256 = 14. As 37 is odd,
    // the pattern repeats only after 256 samples.
    return static_cast<std::uint8_t>(i * 37 + 11);
}

// The default width of 9 is not a multiple of 8, so rows of 1, 2 or 4 bits per pixel end partway
// through a byte.
struct PngShape {
    std::uint32_t width = 9;
    std::uint32_t height = 7;
    int bit_depth = 8;
    int colour_type = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk (palette, grey and RGB only)
    bool ancillary = false;     // gAMA, sRGB and tEXt chunks, which the decoder must ignore
    // Size of libpng's compression buffer, and so the most data one IDAT chunk carries; a small
    // value lets the image data spread over several chunks.
    std::size_t idat_size = 8192;
};

// libpng calls this many times for one file, so it appends. The io pointer is the Bytes handed to
// png_set_write_fn, which must outlive the writing.
void append(png_structp png, png_bytep data, std::size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Needed although it does nothing: with a null flush callback libpng falls back to its stdio one,
// which would treat the io pointer as a FILE.
void no_flush(png_structp) {}

Bytes png(const PngShape& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, &append, &no_flush);
    png_set_compression_buffer_size(png, s.idat_size);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] = {sample(3 * i), sample(3 * i + 1), sample(3 * i + 2)};
        // The palette must not exceed what the bit depth can index: depth 2 gives 1 << 2 = 4
        // entries, depth 8 is capped at the 16 in the array.
        png_set_PLTE(png, info, palette, 1 << std::min(s.bit_depth, 4));
    }
    // Both forms are passed and libpng uses the one that fits the colour type: the alpha list for
    // a palette, the single transparent colour for grey or RGB. Four alpha values need a palette
    // of at least four entries, which depth 2 just provides.
    if (s.transparency) {
        png_byte alpha[4] = {0, 128, 255, 64};
        png_color_16 colour{};
        colour.red = colour.green = colour.blue = colour.gray = 1;
        png_set_tRNS(png, info, alpha, 4, &colour);
    }
    if (s.ancillary) {
        png_set_gAMA(png, info, 1.0 / 2.2);
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>("seed");
        png_set_text(png, info, &text, 1);
    }
    // Writes the header chunks, so everything set on info above has to come before it.
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    // Rounds up to whole bytes: 9 grey pixels of 1 bit need (9 + 7) / 8 = 2 bytes, 9 RGB pixels of
    // 16 bits need 54.
    const std::size_t row_bytes = (std::size_t{s.width} * channels * s.bit_depth + 7) / 8;
    Bytes pixels(row_bytes * s.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = sample(i);
    // Smaller depths need no mask, because every index they can express has a palette entry.
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE && s.bit_depth == 8)
        for (auto& p : pixels) p &= 15;  // indexes within the palette
    std::vector<png_bytep> rows(s.height);
    for (std::uint32_t y = 0; y < s.height; ++y) rows[y] = pixels.data() + y * row_bytes;
    // Takes the whole image at once because Adam7 interlacing goes over the rows in several
    // passes; libpng does those passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct JpegShape {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    int h_sampling = 2;  // of the first component: 2x2 is 4:2:0, 1x1 is 4:4:4
    bool progressive = false;
    bool arithmetic = false;
    bool optimised = false;
    int restart_rows = 0;
    int quality = 75;
};

// Compresses a generated image in memory. The order matters: the error manager comes before the
// create call, and size, components and colour space before jpeg_set_defaults, which derives its
// settings from them and would overwrite the later adjustments.
Bytes jpeg(const JpegShape& s) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates and grows one itself; buffer and size are
    // final only after jpeg_finish_compress, and freeing it is left to the caller.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = s.width;
    cinfo.image_height = s.height;
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    // A single grey component has no chroma to subsample, so it keeps the default factors.
    if (s.components > 1) {
        cinfo.comp_info[0].h_samp_factor = s.h_sampling;
        cinfo.comp_info[0].v_samp_factor = s.h_sampling;
    }
    if (s.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = s.arithmetic ? TRUE : FALSE;
    cinfo.optimize_coding = s.optimised ? TRUE : FALSE;
    cinfo.restart_in_rows = s.restart_rows;
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(std::size_t{s.width} * s.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The shift of 7 per scanline keeps rows from being identical: each sample is 3 above the
        // one over it, modulo 256. jpeg_write_scanlines advances next_scanline, which ends the
        // loop.
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = sample(i + cinfo.next_scanline * 7);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The minimum keeps resize from growing a short file and padding it with zeros.
Bytes truncated(Bytes b, std::size_t keep) {
    b.resize(std::min(b.size(), keep));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: image_make_corpus PNG_DIR JPEG_DIR\n", stderr);
        return 2;
    }
    const std::string png_dir = argv[1];
    const std::string jpeg_dir = argv[2];

    write(png_dir, "rgb8.png", png({}));
    write(png_dir, "rgba8.png", png({.colour_type = PNG_COLOR_TYPE_RGB_ALPHA}));
    write(png_dir, "rgb16-trns.png", png({.bit_depth = 16, .transparency = true}));
    write(png_dir, "rgba16.png", png({.bit_depth = 16, .colour_type = PNG_COLOR_TYPE_RGB_ALPHA}));
    for (int depth : {1, 2, 4, 8, 16}) {
        write(png_dir, "grey" + std::to_string(depth) + ".png",
              png({.bit_depth = depth, .colour_type = PNG_COLOR_TYPE_GRAY}));
    }
    write(png_dir, "grey4-trns.png",
          png({.bit_depth = 4, .colour_type = PNG_COLOR_TYPE_GRAY, .transparency = true}));
    write(png_dir, "grey-alpha16.png",
          png({.bit_depth = 16, .colour_type = PNG_COLOR_TYPE_GRAY_ALPHA}));
    write(png_dir, "palette2-trns.png",
          png({.bit_depth = 2, .colour_type = PNG_COLOR_TYPE_PALETTE, .transparency = true}));
    write(png_dir, "palette8.png", png({.colour_type = PNG_COLOR_TYPE_PALETTE}));
    write(png_dir, "interlaced-rgb8.png", png({.width = 11, .height = 10, .interlaced = true}));
    write(png_dir, "interlaced-grey-alpha8.png",
          png({.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA, .interlaced = true}));
    write(png_dir, "ancillary-split-idat.png",
          png({.width = 20, .height = 12, .ancillary = true, .idat_size = 64}));
    // The signature and IHDR take 8 + 25 = 33 bytes, so the cut at 80 leaves the header whole and
    // falls later in the file.
    write(png_dir, "broken-truncated.png", truncated(png({.width = 20, .height = 12}), 80));
    {
        Bytes b = png({});
        // Signature 8, length 4, type 4 and data 13 add up to 29, so this flips a bit in the first
        // CRC byte and leaves the header fields intact.
        b[29] ^= 0x01;  // inside IHDR: its CRC no longer matches
        write(png_dir, "broken-ihdr-crc.png", b);
    }

    write(jpeg_dir, "rgb-420.jpg", jpeg({}));
    // 4:4:4 blocks are 8x8, so 13x9 leaves partly filled blocks at the right and bottom edges.
    write(jpeg_dir, "rgb-444-odd.jpg", jpeg({.width = 13, .height = 9, .h_sampling = 1}));
    write(jpeg_dir, "grey.jpg",
          jpeg({.width = 12, .height = 10, .components = 1, .space = JCS_GRAYSCALE}));
    write(jpeg_dir, "progressive.jpg", jpeg({.width = 24, .height = 17, .progressive = true}));
    write(jpeg_dir, "arithmetic.jpg", jpeg({.arithmetic = true}));
    // With 2x2 sampling a block row covers 16 lines, so 32 lines make two rows with one restart
    // marker between them.
    write(jpeg_dir, "restarts-optimised.jpg",
          jpeg({.width = 32, .height = 32, .optimised = true, .restart_rows = 1}));
    write(jpeg_dir, "cmyk.jpg",
          jpeg({.width = 8, .height = 8, .components = 4, .space = JCS_CMYK, .h_sampling = 1}));
    {
        // The tables in the header alone exceed 60 bytes, so the subtraction cannot wrap. The cut
        // also removes the end-of-image marker, the last two bytes.
        const Bytes whole = jpeg({.width = 32, .height = 32});
        write(jpeg_dir, "truncated-scan.jpg", truncated(whole, whole.size() - 60));
    }
    return 0;
}

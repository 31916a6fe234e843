#include "imageio/decode.h"

#include <png.h>

#include "base/file_read.h"
// libjpeg's headers need the C size types declared first.
#include <jpeglib.h>
// The message codes, to tell corrupt-data warnings apart.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace veilmark {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// True when the decoder's output of this size, or the RGB image made from it, would exceed
// kMaxDecodedBytes. The RGB image holds three bytes a pixel whatever the file stores, so a grey
// file is counted at three as well. Both sides fit 32 bits, so their product cannot overflow.
bool over_memory_limit(std::uint32_t width, std::uint32_t height, unsigned bytes_per_pixel) {
    return std::uint64_t{width} * height > kMaxDecodedBytes / std::max(bytes_per_pixel, 3u);
}

// Plain rounding of v * 255 / 65535, with no gamma applied: a 16-bit grey of 32896 is 8-bit
// 128. The quotient is never exactly halfway, so the direction of ties does not arise.
std::uint8_t to_8_bit(std::uint32_t v) {
    return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
}

// Converts `count` pixels of a decoder's layout to RGB: one or two channels are grey (with
// alpha), three or four are RGB (with alpha); two-byte samples are big-endian. Alpha is dropped
// without blending, so a fully transparent pixel keeps the colour stored under it.
void samples_to_rgb(const std::uint8_t* in, std::size_t count, unsigned channels,
                    unsigned sample_bytes, std::uint8_t* out) {
    const auto sample = [&](const std::uint8_t* p, unsigned c) -> std::uint8_t {
        if (sample_bytes == 1) return p[c];
        return to_8_bit(std::uint32_t{p[2 * c]} << 8 | p[2 * c + 1]);
    };
    const std::size_t step = std::size_t{channels} * sample_bytes;
    for (std::size_t i = 0; i < count; ++i, in += step, out += 3) {
        if (channels < 3) {
            out[0] = out[1] = out[2] = sample(in, 0);
        } else {
            out[0] = sample(in, 0);
            out[1] = sample(in, 1);
            out[2] = sample(in, 2);
        }
    }
}

// ---- PNG, through libpng's classic reader: its simplified reader applies gamma to 16-bit
// files and to files with a gamma chunk, and the program wants the stored values.

struct PngSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

// libpng reports errors by longjmp to the setjmp of the running step; everything the steps
// share lives here, owned by the caller, so no object with a destructor is jumped over.
struct PngDecoder {
    PngSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The decoder's output layout once palettes, low bit depths and tRNS are expanded.
    unsigned channels = 0;
    unsigned sample_bytes = 0;
    int passes = 1;
    bool too_large = false;

    PngDecoder() = default;
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;
    ~PngDecoder() {
        if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
    }
};

[[noreturn]] void png_fail(png_structp png, png_const_charp text) {
    auto* d = static_cast<PngDecoder*>(png_get_error_ptr(png));
    std::snprintf(d->message, sizeof d->message, "%s", text);
    png_longjmp(png, 1);
}

// Warnings concern data libpng recovers from or skips (ancillary chunks, CRCs of chunks we
// ignore); they are not worth a message.
void png_quiet(png_structp, png_const_charp) {}

void png_read_source(png_structp png, png_bytep out, std::size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "unexpected end of file");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

unsigned png_output_channels(int color_type, bool has_trns) {
    unsigned channels = 3;
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY:
            channels = 1;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:  // RGB and palette
            break;
    }
    // A transparency chunk becomes an alpha channel in the decoder's output.
    return has_trns ? channels + 1 : channels;
}

// Reads the header and sets up the transformations. Returns false with `message` set, or with
// `too_large` set when the image exceeds the memory limit; nothing sized from the header has
// been allocated by then.
bool png_start(PngDecoder& d) {
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, &png_fail, &png_quiet);
    if (d.png == nullptr) {
        std::snprintf(d.message, sizeof d.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(d.png)) != 0) return false;
    d.info = png_create_info_struct(d.png);
    if (d.info == nullptr) png_error(d.png, "out of memory");
    png_set_read_fn(d.png, &d.source, &png_read_source);
    // The memory limit below is the one bound on the image's size, so libpng's own width and
    // height limits are opened to the largest the format allows.
    png_set_user_limits(d.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(d.png, static_cast<png_alloc_size_t>(kMaxPngChunkBytes));
    // A count of 1 leaves no room in the cache: text, sPLT and unknown chunks are never held.
    png_set_chunk_cache_max(d.png, 1);
    // Every chunk except IHDR, PLTE, tRNS, IDAT and IEND is skipped unread: colour-space chunks
    // (gAMA, sRGB, iCCP) must not change the stored values, and the rest is never needed.
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(d.png, d.info);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    png_get_IHDR(d.png, d.info, &width, &height, &bit_depth, &color_type, nullptr, nullptr,
                 nullptr);
    d.width = width;
    d.height = height;
    d.channels = png_output_channels(color_type, png_get_valid(d.png, d.info, PNG_INFO_tRNS));
    d.sample_bytes = bit_depth == 16 ? 2 : 1;
    if (over_memory_limit(d.width, d.height, d.channels * d.sample_bytes)) {
        d.too_large = true;
        return false;
    }
    // Palettes to RGB, grey below 8 bits to 8 bits, tRNS to an alpha channel. 16-bit samples
    // stay 16-bit: samples_to_rgb rounds them.
    png_set_expand(d.png);
    d.passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    if (png_get_channels(d.png, d.info) != d.channels ||
        png_get_rowbytes(d.png, d.info) != std::size_t{d.width} * d.channels * d.sample_bytes)
        png_error(d.png, "unexpected decoded layout");
    return true;
}

// Decodes the pixels into `out`. 8-bit RGB rows are decoded in place; other layouts go through
// `scratch`: one row, or the whole image when interlaced, since every pass then adds pixels to
// rows decoded before. `rows` (interlaced only) points at the rows to decode into.
bool png_finish(PngDecoder& d, RgbImage& out, std::uint8_t* scratch, png_bytepp rows) {
    if (setjmp(png_jmpbuf(d.png)) != 0) return false;
    const bool in_place = d.channels == 3 && d.sample_bytes == 1;
    if (d.passes > 1) {
        png_read_image(d.png, rows);
        if (!in_place) {
            for (std::uint32_t y = 0; y < d.height; ++y)
                samples_to_rgb(rows[y], d.width, d.channels, d.sample_bytes, out.row(y));
        }
        return true;
    }
    for (std::uint32_t y = 0; y < d.height; ++y) {
        png_read_row(d.png, in_place ? out.row(y) : scratch, nullptr);
        if (!in_place) samples_to_rgb(scratch, d.width, d.channels, d.sample_bytes, out.row(y));
    }
    return true;
}

std::string invalid_png(const char* message) {
    return std::string("invalid PNG image: ") + message;
}

// ---- JPEG

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg reports these as warnings and carries on, filling what it could not read with grey or
// with coefficients it guessed. The result would not be the user's image, so each is an error.
// The remaining warnings (an unknown JFIF revision or Adobe transform, bytes skipped between
// segments, a bad colour profile, which is never used) leave every pixel as stored.
struct RefusedWarning {
    int code;
    const char* text;  // nullptr: libjpeg's own text
};
constexpr RefusedWarning kRefusedWarnings[] = {
    {JWRN_JPEG_EOF, "the file ends before the image data does"},
    {JWRN_HIT_MARKER, nullptr},
    {JWRN_HUFF_BAD_CODE, nullptr},
    {JWRN_ARITH_BAD_CODE, nullptr},
    {JWRN_MUST_RESYNC, nullptr},
    {JWRN_BOGUS_PROGRESSION, nullptr},
};

// Trace messages (level 0 and up) are ignored; warnings (level -1) either end decoding or are
// not worth a message.
void jpeg_warn(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    for (const RefusedWarning& w : kRefusedWarnings) {
        if (w.code != cinfo->err->msg_code) continue;
        if (w.text != nullptr)
            std::snprintf(err->message, sizeof err->message, "%s", w.text);
        else
            (*cinfo->err->format_message)(cinfo, err->message);
        std::longjmp(err->jump, 1);
    }
}

// Called between scans and rows while decoding; input_scan_number counts the scans begun.
void jpeg_count_scans(j_common_ptr cinfo) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMaxJpegScans) return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(err->jump, 1);
}

// Ink values to RGB the way other viewers show them, with no colour profile: each colour is its
// complement scaled by the black's complement. Files that carry an Adobe marker store every ink
// value inverted (0 is full ink), so there the stored values are the complements already.
void cmyk_to_rgb(const std::uint8_t* in, std::size_t count, bool inverted, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
        const unsigned k = inverted ? in[3] : 255u - in[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? in[c] : 255u - in[c];
            out[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
    }
}

// All state that must survive a longjmp lives in this record, owned by the caller; nothing with
// a destructor is created between setjmp and the end of decoding.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    jpeg_progress_mgr progress;
    RgbImage* out;
    std::vector<std::uint8_t>* scratch;
    bool too_large;
};

// Returns false with err.message set on a decoding failure, or with too_large set.
bool run_jpeg(JpegJob* job, const std::uint8_t* data, std::size_t size) {
    job->cinfo.err = jpeg_std_error(&job->err.base);
    job->err.base.error_exit = &jpeg_fail;
    job->err.base.emit_message = &jpeg_warn;
    if (setjmp(job->err.jump) != 0) {
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    jpeg_create_decompress(&job->cinfo);
    job->progress.progress_monitor = &jpeg_count_scans;
    job->cinfo.progress = &job->progress;
    jpeg_mem_src(&job->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&job->cinfo, TRUE);
    const std::uint32_t width = job->cinfo.image_width;
    const std::uint32_t height = job->cinfo.image_height;
    // libjpeg takes one component as grey, three as YCbCr or RGB and four as CMYK or YCCK (by
    // the Adobe marker's transform); it has no RGB conversion for any other count.
    const auto components = static_cast<unsigned>(job->cinfo.num_components);
    if (components != 1 && components != 3 && components != 4) {
        std::snprintf(job->err.message, sizeof job->err.message,
                      "%u-component images are not supported", components);
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    // The decoder's own output has one byte per component: grey 1, colour 3, CMYK 4. A
    // progressive file also keeps every coefficient of the image, two bytes a component.
    const unsigned per_pixel = job->cinfo.progressive_mode ? components * 3 : components;
    if (over_memory_limit(width, height, per_pixel)) {
        job->too_large = true;
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    job->cinfo.out_color_space = components == 1   ? JCS_GRAYSCALE
                                 : components == 3 ? JCS_RGB
                                                   : JCS_CMYK;
    const bool inverted_ink = job->cinfo.saw_Adobe_marker != 0;
    jpeg_start_decompress(&job->cinfo);
    if (static_cast<unsigned>(job->cinfo.output_components) != components) {
        std::snprintf(job->err.message, sizeof job->err.message, "unsupported colour layout");
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    // Buffers are sized from the header only after the size passed the limit.
    *job->out = RgbImage(width, height);
    const bool direct = components == 3;
    if (!direct) job->scratch->resize(std::size_t{width} * components);
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        std::uint8_t* target = job->out->row(job->cinfo.output_scanline);
        JSAMPROW row = direct ? target : job->scratch->data();
        jpeg_read_scanlines(&job->cinfo, &row, 1);
        if (components == 1) samples_to_rgb(row, width, 1, 1, target);
        if (components == 4) cmyk_to_rgb(row, width, inverted_ink, target);
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return true;
}

}  // namespace

bool starts_as_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0;
}

bool starts_as_jpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    PngDecoder d;
    d.source = {bytes.data(), bytes.size(), 0};
    if (!png_start(d)) {
        if (d.too_large) return std::unexpected(std::string(kMemoryLimitText));
        return std::unexpected(invalid_png(d.message));
    }
    RgbImage out(d.width, d.height);
    const bool in_place = d.channels == 3 && d.sample_bytes == 1;
    const std::size_t row_bytes = std::size_t{d.width} * d.channels * d.sample_bytes;
    std::vector<std::uint8_t> scratch;
    std::vector<png_bytep> rows;
    if (d.passes > 1) {
        if (!in_place) scratch.resize(row_bytes * d.height);
        rows.resize(d.height);
        for (std::uint32_t y = 0; y < d.height; ++y)
            rows[y] = in_place ? out.row(y) : scratch.data() + y * row_bytes;
    } else if (!in_place) {
        scratch.resize(row_bytes);
    }
    if (!png_finish(d, out, scratch.data(), rows.data()))
        return std::unexpected(invalid_png(d.message));
    return out;
}

std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(std::string("invalid JPEG image: empty file"));
    RgbImage out;
    std::vector<std::uint8_t> scratch;
    auto job = std::make_unique<JpegJob>();
    std::memset(job.get(), 0, sizeof(JpegJob));
    job->out = &out;
    job->scratch = &scratch;
    if (!run_jpeg(job.get(), bytes.data(), bytes.size())) {
        if (job->too_large) return std::unexpected(std::string(kMemoryLimitText));
        return std::unexpected(std::string("invalid JPEG image: ") + job->err.message);
    }
    return out;
}

std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
    if (starts_as_png(bytes)) return decode_png(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return decode_jpeg(bytes);
    return std::unexpected(
        std::string("unsupported image format: only PNG and JPEG can be opened"));
}

std::expected<RgbImage, std::string> decode_image_file(const std::string& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decode_image(*bytes);
}

}  // namespace veilmark

#include "imageio/decode.h"

#include <png.h>

#include "base/file_read.h"
// libjpeg's header needs the C size types declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace veilmark {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string too_large(std::uint64_t w, std::uint64_t h) {
    return "image is too large (" + std::to_string(w) + " x " + std::to_string(h) +
           " pixels; the limit is " + std::to_string(kMaxDecodedPixels) + " pixels)";
}

bool within_limit(std::uint64_t w, std::uint64_t h) {
    return w > 0 && h > 0 && w <= UINT32_MAX && h <= UINT32_MAX && w * h <= kMaxDecodedPixels;
}

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Corrupt-data warnings are not worth a message: libjpeg recovers and fills what it can.
void jpeg_quiet(j_common_ptr, int) {}

// All state that must survive a longjmp lives in this record, owned by the caller; nothing with
// a destructor is created between setjmp and the end of decoding.
struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    std::vector<std::uint8_t>* pixels;
    std::uint32_t width;
    std::uint32_t height;
    bool too_large;
};

// Returns false with err.message set on a decoding failure.
bool run_jpeg(JpegJob* job, const std::uint8_t* data, std::size_t size) {
    job->cinfo.err = jpeg_std_error(&job->err.base);
    job->err.base.error_exit = &jpeg_fail;
    job->err.base.emit_message = &jpeg_quiet;
    if (setjmp(job->err.jump) != 0) {
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    jpeg_create_decompress(&job->cinfo);
    jpeg_mem_src(&job->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&job->cinfo, TRUE);
    job->width = job->cinfo.image_width;
    job->height = job->cinfo.image_height;
    if (!within_limit(job->width, job->height)) {
        job->too_large = true;
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    // The buffer is sized from the header only after the size passed the limit.
    job->pixels->resize(std::size_t{job->width} * job->height * 3);
    job->cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    if (job->cinfo.output_components != 3) {
        std::snprintf(job->err.message, sizeof job->err.message, "unsupported colour layout");
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    const std::size_t stride = std::size_t{job->width} * 3;
    std::uint8_t* base = job->pixels->data();
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW row = base + std::size_t{job->cinfo.output_scanline} * stride;
        jpeg_read_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return true;
}

}  // namespace

std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()) == 0) {
        std::string msg = std::string("invalid PNG image: ") + img.message;
        png_image_free(&img);
        return std::unexpected(msg);
    }
    if (!within_limit(img.width, img.height)) {
        const std::uint64_t w = img.width, h = img.height;
        png_image_free(&img);
        return std::unexpected(too_large(w, h));
    }
    img.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(std::size_t{img.width} * img.height * 4);
    if (png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr) == 0) {
        std::string msg = std::string("invalid PNG image: ") + img.message;
        png_image_free(&img);
        return std::unexpected(msg);
    }
    RgbImage out(img.width, img.height);
    const std::size_t n = std::size_t{img.width} * img.height;
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&out.pixels[i * 3], &rgba[i * 4], 3);
    png_image_free(&img);
    return out;
}

std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(std::string("invalid JPEG image: empty file"));
    std::vector<std::uint8_t> pixels;
    auto job = std::make_unique<JpegJob>();
    std::memset(job.get(), 0, sizeof(JpegJob));
    job->pixels = &pixels;
    if (!run_jpeg(job.get(), bytes.data(), bytes.size())) {
        if (job->too_large) return std::unexpected(too_large(job->width, job->height));
        return std::unexpected(std::string("invalid JPEG image: ") + job->err.message);
    }
    RgbImage out;
    out.width = job->width;
    out.height = job->height;
    out.pixels = std::move(pixels);
    return out;
}

std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0)
        return decode_png(bytes);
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

// Dumps what the OCR engine's own preprocessing makes of an image, so the Python mirror used
// for training data can be checked against it:
//
//   veilmark-prep-dump RGB_FILE WIDTH HEIGHT DET_H DET_W REC_H BOXES_FILE OUT_PREFIX
//
// RGB_FILE holds WIDTH x HEIGHT x 3 bytes. BOXES_FILE holds one line of text per OCR line, six
// floats per word box (cx cy up_x up_y width height). Writes OUT_PREFIX.grey.f32,
// OUT_PREFIX.det.f32 (the fitted detection input) and OUT_PREFIX.line<k>.f32, and prints one
// JSON line per OCR line with its polygon and resized width.

#include <array>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/recognition.h"
#include "ocr_engine/text_detection.h"
#include "runtime/services.h"

namespace {

using namespace veilmark;

bool parse_u32(const char* text, std::uint32_t& out) {
    const std::string s(text);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool write_floats(const std::string& path, const std::vector<float>& v) {
    std::ofstream os(path, std::ios::binary);
    os.write(reinterpret_cast<const char*>(v.data()),
             static_cast<std::streamsize>(v.size() * sizeof(float)));
    return static_cast<bool>(os);
}

int fail(const std::string& text) {
    std::cerr << text << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::cerr << "usage: veilmark-prep-dump RGB_FILE WIDTH HEIGHT DET_H DET_W REC_H BOXES_FILE "
                     "OUT_PREFIX\n";
        return 2;
    }
    std::uint32_t w = 0, h = 0, det_h = 0, det_w = 0, rec_h = 0;
    if (!parse_u32(argv[2], w) || !parse_u32(argv[3], h) || !parse_u32(argv[4], det_h) ||
        !parse_u32(argv[5], det_w) || !parse_u32(argv[6], rec_h))
        return fail("bad number");
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())))
        return fail("image file is too short");
    auto grey = ocr_engine::make_grey_input(rgb, w, h);
    if (!grey) return fail(grey.error());
    const std::string prefix = argv[8];
    if (!write_floats(prefix + ".grey.f32", grey->pixels.data)) return fail("cannot write");

    const std::array<rt::Dimension, 4> shape = {rt::Dimension::fixed(1), rt::Dimension::fixed(1),
                                                rt::Dimension::fixed(det_h),
                                                rt::Dimension::fixed(det_w)};
    auto fit = ocr_engine::fit_detection_input(shape, h, w);
    if (!fit) return fail(fit.error());
    rt::FloatArray fitted = grey->pixels;
    if (fit->pad_bottom > 0 || fit->pad_right > 0) {
        const std::array<std::size_t, 4> begin = {0, 0, 0, 0};
        const std::array<std::size_t, 4> end = {0, 0, fit->pad_bottom, fit->pad_right};
        auto p = rt::pad_constant(fitted, begin, end, ocr_engine::kDetectionPadValue);
        if (!p) return fail(p.error());
        fitted = std::move(*p);
    }
    if (fit->resample) {
        auto r = rt::resize_bilinear(fitted, fit->in_h, fit->in_w);
        if (!r) return fail(r.error());
        fitted = std::move(*r);
    }
    if (!write_floats(prefix + ".det.f32", fitted.data)) return fail("cannot write");

    std::ifstream boxes(argv[7]);
    std::string text;
    int k = 0;
    while (std::getline(boxes, text)) {
        std::istringstream ss(text);
        std::vector<ocr_engine::OrientedBox> words;
        ocr_engine::OrientedBox b;
        while (ss >> b.cx >> b.cy >> b.up_x >> b.up_y >> b.width >> b.height) words.push_back(b);
        if (words.empty()) continue;
        const auto poly = ocr_engine::line_polygon(words);
        const auto rw = ocr_engine::resized_line_width(words, rec_h);
        auto img = ocr_engine::prepare_line_image(*grey, poly, rw, rec_h);
        if (!img) return fail(img.error());
        if (!write_floats(prefix + ".line" + std::to_string(k) + ".f32", img->data))
            return fail("cannot write");
        std::cout << "{\"line\":" << k << ",\"resized_width\":" << rw << ",\"polygon\":[";
        for (std::size_t i = 0; i < poly.size(); ++i)
            std::cout << (i ? "," : "") << "[" << poly[i].x << "," << poly[i].y << "]";
        std::cout << "]}\n";
        ++k;
    }
    return 0;
}

// Cuts an image into the line images the OCR engine's recogniser would be given, so that
// recognisers can be trained on the engine's own cuts rather than on simulated ones:
//
//   veilmark-line-cuts MODELS_DIR RGB_FILE WIDTH HEIGHT OUT_PREFIX
//
// RGB_FILE holds WIDTH x HEIGHT x 3 bytes. Runs text detection and layout analysis of the first
// pass and, for an image narrow enough to be read twice, of the second pass on the engine's own
// 2x enlargement. Writes every line image (REC_H rows, float32, row by row) one after another
// into OUT_PREFIX.f32 and prints one JSON line per line: {"pass", "scale", "width", "polygon"},
// the polygon in pixels of the image the pass read.

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ocr_models.h"
#include "app/commands/ocr_setup.h"
#include "core/ocr/enlarge.h"
#include "ocr_engine/layout_analysis.h"
#include "ocr_engine/preprocess.h"
#include "ocr_engine/recognition.h"
#include "ocr_engine/text_detection.h"

namespace {

using namespace veilmark;

class ModelsEnvironment final : public app::Environment {
  public:
    explicit ModelsEnvironment(std::string models) : models_(std::move(models)) {}
    std::optional<std::string> var(const char* name) const override {
        if (std::string_view(name) == app::kModelsEnvVar) return models_;
        return process_.var(name);
    }
    std::optional<std::string> account_home() const override { return process_.account_home(); }

  private:
    std::string models_;
    app::ProcessEnvironment process_;
};

bool parse_u32(std::string_view s, std::uint32_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

int fail(const std::string& text) {
    std::cerr << text << "\n";
    return 1;
}

// One pass's lines, appended to `images` and printed.
std::optional<std::string> cut_pass(const ocr_engine::OcrPipeline& pipeline, const RgbImage& image,
                                    int pass, double scale, std::uint32_t rec_h,
                                    std::ofstream& images) {
    auto grey = ocr_engine::make_grey_input(image.pixels, image.width, image.height);
    if (!grey) return grey.error();
    auto words = ocr_engine::detect_words(pipeline, *grey);
    if (!words) return words.error();
    auto lines = ocr_engine::analyze_layout(*words);
    if (!lines) return lines.error();
    for (const ocr_engine::TextLine& line : *lines) {
        const auto poly = ocr_engine::line_polygon(line);
        const auto rw = ocr_engine::resized_line_width(line, rec_h);
        auto img = ocr_engine::prepare_line_image(*grey, poly, rw, rec_h);
        if (!img) return img.error();
        images.write(reinterpret_cast<const char*>(img->data.data()),
                     static_cast<std::streamsize>(img->data.size() * sizeof(float)));
        std::cout << "{\"pass\":" << pass << ",\"scale\":" << scale << ",\"width\":" << rw
                  << ",\"polygon\":[";
        for (std::size_t i = 0; i < poly.size(); ++i)
            std::cout << (i ? "," : "") << "[" << poly[i].x << "," << poly[i].y << "]";
        std::cout << "]}\n";
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: veilmark-line-cuts MODELS_DIR RGB_FILE WIDTH HEIGHT OUT_PREFIX\n";
        return 2;
    }
    RgbImage image;
    if (!parse_u32(argv[3], image.width) || !parse_u32(argv[4], image.height))
        return fail("bad number");
    std::ifstream in(argv[2], std::ios::binary);
    image.pixels.resize(std::size_t{image.width} * image.height * 3);
    if (!in.read(reinterpret_cast<char*>(image.pixels.data()),
                 static_cast<std::streamsize>(image.pixels.size())))
        return fail("image file is too short");

    const ModelsEnvironment env(argv[1]);
    auto pipeline = app::build_ocr_engine({}, env);
    if (!pipeline) return fail(pipeline.error().display());
    auto rec_h = ocr_engine::recognition_input_height(pipeline->recognition_input_shape);
    if (!rec_h) return fail(rec_h.error());

    std::ofstream images(std::string(argv[5]) + ".f32", std::ios::binary);
    if (auto err = cut_pass(*pipeline, image, 1, 1.0, *rec_h, images)) return fail(*err);
    if (static_cast<double>(image.width) < pipeline->upscale_below_width) {
        auto enlarged = enlarge_2x_lanczos3(image);
        if (!enlarged) return fail(enlarged.error());
        if (auto err = cut_pass(*pipeline, *enlarged, 2, 2.0, *rec_h, images)) return fail(*err);
    }
    return images ? 0 : fail("cannot write");
}

// veilmark-ocr [--models DIR] [--char-boxes] IMAGE...
// Runs the whole two-pass OCR on each image and prints one JSON line per image:
// {"image", "width", "height", "ms", "lines": [{"text", "bbox": [x, y, w, h], "upscaled"}]}
// with "char_boxes" per line when asked, or {"image", "error"}.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ocr_models.h"
#include "app/commands/ocr_setup.h"
#include "base/os_error.h"
#include "imageio/decode.h"

namespace {

using veilmark::app::Environment;

// The process environment, with the model directory replaced when --models is given.
class ToolEnvironment final : public Environment {
  public:
    explicit ToolEnvironment(std::optional<std::string> models) : models_(std::move(models)) {}
    std::optional<std::string> var(const char* name) const override {
        if (models_ && std::string_view(name) == veilmark::app::kModelsEnvVar) return models_;
        return process_.var(name);
    }
    std::optional<std::string> account_home() const override { return process_.account_home(); }

  private:
    std::optional<std::string> models_;
    veilmark::app::ProcessEnvironment process_;
};

nlohmann::ordered_json box(const veilmark::PixelRect& r) {
    return nlohmann::ordered_json::array({r.x, r.y, r.w, r.h});
}

// Writes one line and answers whether standard output took it. A full disk or a closed file
// must not pass for a run whose results were printed, so the caller stops with an error.
bool print(const nlohmann::ordered_json& j) {
    // Recognised text is ASCII with the shipped alphabet; anything else is replaced, never
    // allowed to break the line.
    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
              << std::flush;
    return static_cast<bool>(std::cout);
}

// Called right after a failed write, while errno still holds its cause.
int output_failed() {
    const int cause = errno;
    std::cerr << "veilmark-ocr: cannot write to standard output: " << veilmark::os_error_text(cause)
              << '\n';
    return 1;
}

int usage() {
    std::cerr << "usage: veilmark-ocr [--models DIR] [--char-boxes] IMAGE...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> models;
    bool char_boxes = false;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--models") {
            if (i + 1 >= argc) return usage();
            models = argv[++i];
        } else if (arg == "--char-boxes") {
            char_boxes = true;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            images.emplace_back(arg);
        }
    }
    if (images.empty()) return usage();

    // Without --models, the models come from VEILMARK_OCR_MODELS or, as in the application,
    // from the resource directory (here the source tree) or the user cache.
    const ToolEnvironment env(models);
    veilmark::app::ResourceResolver resolve;
    if (!models) {
        resolve = [](std::string_view rel) -> std::optional<std::filesystem::path> {
            std::filesystem::path p = std::filesystem::path(VEILMARK_TOOL_RESOURCE_DIR) / rel;
            if (veilmark::app::path_exists(p)) return p;
            return std::nullopt;
        };
    }
    auto pipeline = veilmark::app::build_ocr_engine(resolve, env);

    int failures = 0;
    for (const std::string& path : images) {
        nlohmann::ordered_json out;
        out["image"] = path;
        if (!pipeline) {
            out["error"] = pipeline.error().display();
            if (!print(out)) return output_failed();
            ++failures;
            continue;
        }
        auto image = veilmark::decode_image_file(path);
        if (!image) {
            out["error"] = image.error();
            if (!print(out)) return output_failed();
            ++failures;
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        auto result = veilmark::app::ocr_two_pass(*pipeline, *image);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!result) {
            out["error"] = result.error().display();
            if (!print(out)) return output_failed();
            ++failures;
            continue;
        }
        out["width"] = image->width;
        out["height"] = image->height;
        out["ms"] = ms;
        nlohmann::ordered_json lines = nlohmann::ordered_json::array();
        for (const veilmark::OcrLine& line : result->lines) {
            nlohmann::ordered_json l;
            l["text"] = line.text;
            l["bbox"] = box(line.bbox);
            l["upscaled"] = line.upscaled;
            if (char_boxes) {
                nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
                for (const veilmark::PixelRect& r : line.char_boxes) boxes.push_back(box(r));
                l["char_boxes"] = std::move(boxes);
            }
            lines.push_back(std::move(l));
        }
        out["lines"] = std::move(lines);
        if (!print(out)) return output_failed();
    }
    return failures == 0 ? 0 : 1;
}

// ocr_stage_times [--models DIR] [--verify] IMAGE...
// The whole two-pass OCR of each image, stage by stage, as one JSON line per image: the wall
// time, page faults and peak resident memory of every stage (model load, decode, the grey
// input, detection and its parts, layout, recognition, line assembly, the second pass and the
// merge), and the peak of the whole process. The stages are called in the order the OCR service
// calls them; --verify also runs the service itself and says whether both read the same lines.
// Figures of the first image include the process's first touches of its memory: measure one
// image per process for cold figures (bench/ocr/stages.py does).

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/ocr_models.h"
#include "app/commands/ocr_setup.h"
#include "core/ocr/enlarge.h"
#include "core/ocr/orderings.h"
#include "core/ocr/service.h"
#include "core/ocr/two_pass.h"
#include "imageio/decode.h"
#include "ocr_engine/char_geometry.h"
#include "ocr_engine/layout_analysis.h"
#include "ocr_engine/line_ends.h"
#include "ocr_engine/line_mends.h"
#include "ocr_engine/preprocess.h"
#include "ocr_engine/recognition.h"
#include "ocr_engine/text_detection.h"
#include "runtime/thread_pool.h"

namespace {

using namespace veilmark;
using Json = nlohmann::ordered_json;

// The kernel's high-water mark of this process's resident memory, in KiB.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Starts the high-water mark again from the current resident size, so that each stage's peak
// is its own. Without the file (another kernel) the marks only ever grow.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Records each stage's time, faults and peak into one JSON object, in the order they end.
class StageClock final : public ocr_engine::DetectionObserver {
  public:
    explicit StageClock(Json& out) : out_(out) { start(); }

    void start() {
        reset_peak();
        t0_ = std::chrono::steady_clock::now();
        faults0_ = minor_faults();
    }
    // Adds `n` to the counter `name` of a stage already marked.
    void count(std::string_view stage, std::string_view name, std::uint64_t n) {
        Json& s = out_[std::string(stage)];
        s[std::string(name)] = s.value(std::string(name), std::uint64_t{0}) + n;
    }
    // Ends the stage running since the last mark and starts the next.
    void mark(std::string_view stage) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_)
                .count();
        const long faults = minor_faults() - faults0_;
        const double peak_mib = static_cast<double>(peak_resident_kib()) / 1024.0;
        Json& s = out_[std::string(stage)];
        if (s.is_null()) s = Json::object();
        s["ms"] = round1(s.value("ms", 0.0) + ms);
        s["faults"] = s.value("faults", 0L) + faults;
        s["peak_mib"] = round1(std::max(s.value("peak_mib", 0.0), peak_mib));
        process_peak_mib_ = std::max(process_peak_mib_, peak_mib);
        // Where the memory left at the stage's end sits: blocks the runtime's pool keeps for
        // later tensors, and heap memory freed but still held by the allocator.
        s["pool_kept_mib"] =
            round1(static_cast<double>(rt::ThreadPool::default_pool().cached_bytes()) / 1048576.0);
        s["heap_free_mib"] = round1(static_cast<double>(mallinfo2().fordblks) / 1048576.0);
        start();
    }
    void part_done(std::string_view part) override { mark(part); }

    static double round1(double v) { return static_cast<double>(std::lround(v * 10.0)) / 10.0; }
    // The largest stage peak so far: the process's peak, since the stages cover the whole run.
    static double process_peak_mib() { return round1(process_peak_mib_); }

  private:
    Json& out_;
    std::chrono::steady_clock::time_point t0_;
    long faults0_ = 0;
    static inline double process_peak_mib_ = 0.0;
};

// One pass as the OCR service runs it, with every stage on the clock.
std::expected<std::vector<OcrLine>, std::string> timed_pass(const ocr_engine::OcrPipeline& pipeline,
                                                            std::span<const std::uint8_t> bytes,
                                                            std::uint32_t width,
                                                            std::uint32_t height, bool upscaled,
                                                            double scale, StageClock& clock) {
    if (ocr_pass_pixels(pipeline, width, height) > kMaxPassPixels)
        return std::unexpected("the image is too large to read");
    auto grey = ocr_engine::make_grey_input(bytes, width, height, kMaxPassPixels);
    if (!grey) return std::unexpected(std::move(grey.error()));
    clock.mark("grey");
    auto words = ocr_engine::detect_words(pipeline, *grey, &clock);
    if (!words) return std::unexpected(std::move(words.error()));
    auto lines = ocr_engine::analyze_layout(*words);
    if (!lines) return std::unexpected(std::move(lines.error()));
    words->clear();
    ocr_engine::extend_line_ends(*grey, *lines);
    clock.mark("layout");
    auto recognised = ocr_engine::recognize_lines(pipeline, *grey, *lines);
    if (!recognised) return std::unexpected(std::move(recognised.error()));
    clock.mark("recognition");
    // Input columns each model output read: the compute of recognition follows them.
    std::uint64_t columns = 0, columns_again = 0, lines_again = 0;
    for (const ocr_engine::LineRecognition& rec : *recognised) {
        columns += rec.input_width;
        if (rec.read_again) {
            columns_again += rec.input_width;
            ++lines_again;
        }
    }
    clock.count("recognition", "lines", recognised->size());
    clock.count("recognition", "lines_read_again", lines_again);
    clock.count("recognition", "columns", columns);
    clock.count("recognition", "columns_read_again", columns_again);
    const std::u32string alphabet = pipeline.alphabet_scalars();
    std::vector<OcrLine> out;
    for (const ocr_engine::LineRecognition& rec : *recognised) {
        auto chars = ocr_engine::line_chars(rec, alphabet);
        if (!chars) return std::unexpected(std::move(chars.error()));
        if (chars->empty()) continue;
        ocr_engine::mend_from_page(*grey, ocr_engine::polygon_bounds(rec.line.polygon), *chars);
        if (auto line = assemble_ocr_line(*chars, scale, upscaled)) out.push_back(std::move(*line));
    }
    clock.mark("assemble");
    return out;
}

// The two passes and the merge as the service runs them.
std::expected<std::vector<OcrLine>, std::string> timed_two_pass(
    const ocr_engine::OcrPipeline& pipeline, const RgbImage& image, Json& row) {
    Json first = Json::object();
    StageClock first_clock(first);
    auto lines =
        timed_pass(pipeline, image.pixels, image.width, image.height, false, 1.0, first_clock);
    row["first_pass"] = std::move(first);
    if (!lines) return lines;

    const std::uint64_t enlarged_pixels =
        ocr_pass_pixels(pipeline, image.width * 2, image.height * 2);
    if (static_cast<double>(image.width) < pipeline.upscale_below_width &&
        enlarged_pixels <= kMaxPassPixels) {
        Json second = Json::object();
        StageClock second_clock(second);
        std::expected<std::vector<OcrLine>, std::string> second_lines;
        {
            auto enlarged = enlarge_2x_lanczos3(image);
            if (!enlarged) return std::unexpected(std::move(enlarged.error()));
            second_clock.mark("enlarge");
            second_lines = timed_pass(pipeline, enlarged->pixels, enlarged->width, enlarged->height,
                                      true, 2.0, second_clock);
        }
        row["second_pass"] = std::move(second);
        if (!second_lines) return second_lines;
        Json merge = Json::object();
        StageClock merge_clock(merge);
        *lines =
            merge_ocr_passes(std::move(*lines), std::move(*second_lines), pipeline.duplicate_iou);
        merge_clock.mark("merge");
        row["merge"] = std::move(merge["merge"]);
    } else {
        row["second_pass"] = nullptr;
    }
    sort_ocr_lines(*lines);
    return lines;
}

double sum_ms(const Json& stages) {
    double ms = 0.0;
    if (stages.is_object())
        for (const auto& [name, s] : stages.items()) ms += s.value("ms", 0.0);
    return ms;
}

bool same_lines(const std::vector<OcrLine>& a, const std::vector<OcrLine>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const PixelRect &p = a[i].bbox, &q = b[i].bbox;
        if (a[i].text != b[i].text || p.x != q.x || p.y != q.y || p.w != q.w || p.h != q.h ||
            a[i].upscaled != b[i].upscaled)
            return false;
    }
    return true;
}

int usage() {
    std::cerr << "usage: ocr_stage_times [--models DIR] [--verify] IMAGE...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> models;
    bool verify = false;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--models" && i + 1 < argc) {
            models = argv[++i];
        } else if (arg == "--verify") {
            verify = true;
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            images.emplace_back(arg);
        }
    }
    if (images.empty()) return usage();
    if (models) setenv(app::kModelsEnvVar, models->c_str(), 1);

    Json load = Json::object();
    StageClock load_clock(load);
    const app::ProcessEnvironment env;
    auto pipeline = app::build_ocr_engine({}, env);
    load_clock.mark("load");
    if (!pipeline) {
        std::cerr << "ocr_stage_times: " << pipeline.error().display() << '\n';
        return 1;
    }

    int failures = 0;
    for (const std::string& path : images) {
        Json row;
        row["image"] = path;
        row["load"] = load["load"];
        Json decode = Json::object();
        StageClock decode_clock(decode);
        auto image = decode_image_file(path);
        decode_clock.mark("decode");
        if (!image) {
            row["error"] = image.error();
            std::cout << row.dump() << '\n';
            ++failures;
            continue;
        }
        row["width"] = image->width;
        row["height"] = image->height;
        row["decode"] = std::move(decode["decode"]);
        auto lines = timed_two_pass(*pipeline, *image, row);
        if (!lines) {
            row["error"] = lines.error();
            std::cout << row.dump() << '\n';
            ++failures;
            continue;
        }
        row["lines"] = lines->size();
        const double merge_ms = row.contains("merge") ? row["merge"].value("ms", 0.0) : 0.0;
        row["ocr_ms"] =
            StageClock::round1(sum_ms(row["first_pass"]) + sum_ms(row["second_pass"]) + merge_ms);
        row["process_peak_mib"] = StageClock::process_peak_mib();
        if (verify) {
            auto service = run_two_pass_ocr(*pipeline, *image);
            row["same_as_service"] = service && same_lines(*lines, service->lines);
        }
        std::cout << row.dump() << '\n' << std::flush;
    }
    return failures == 0 ? 0 : 1;
}

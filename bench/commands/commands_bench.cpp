// The scan and the burns as the page meets them: analyze of a 1920 x 1080 screenshot (a first
// scan, which runs the OCR, and a re-scan of the same image under another profile, which reuses
// its lines), and burn_preview and prepare_export of a 3840 x 2160 one with 40 regions of every
// style, their PNG data URLs included. The screenshots are the bundled sample repeated to size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/commands/app_state.h"
#include "app/commands/dispatcher.h"
#include "app/commands/image_input.h"
#include "app/commands/ocr_models.h"
#include "app/commands/posix_process.h"
#include "app/commands/records.h"
#include "imageio/decode.h"

namespace {

using namespace veilmark;
using app::Json;

class NoWindow final : public app::WindowControl {
  public:
    void hide() override {}
    void show() override {}
    void focus() override {}
};

class NoClipboard final : public app::ClipboardService {
  public:
    std::expected<std::unique_ptr<app::ClipboardConnection>, std::string> open() override {
        return std::unexpected("no clipboard in the benchmark");
    }
};

struct Services {
    app::ProcessEnvironment env;
    NoWindow window;
    NoClipboard clipboard;
    app::PosixProcessRunner runner;
    app::ThreadPause pause;
    app::Platform platform{&env, &window, &clipboard, &runner, &pause};
};

Services& services() {
    static Services s;
    return s;
}

[[noreturn]] void fail(const char* step, const std::string& why) {
    std::fprintf(stderr, "commands_bench: %s: %s\n", step, why.c_str());
    std::abort();
}

// The sample repeated from its top left corner until the size is filled.
RgbImage sample_tiled(std::uint32_t width, std::uint32_t height) {
    static const RgbImage sample = [] {
        auto image = decode_image_file(VEILMARK_BENCH_SAMPLE);
        if (!image) fail("sample", image.error());
        return std::move(*image);
    }();
    RgbImage out(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = sample.at(x % sample.width, y % sample.height);
            std::copy(p, p + 3, out.at(x, y));
        }
    }
    return out;
}

std::uint64_t load(app::AppState& state, const RgbImage& image) {
    auto loaded = app::load_into_session(state, image, std::nullopt, "(bench)");
    if (!loaded) fail("load", loaded.error());
    return loaded->revision;
}

Json run(app::AppState& state, const char* command, const Json& args) {
    app::CommandAnswer answer = app::dispatch_command(state, services().platform, command, args);
    if (!answer.handled) fail(command, "not a command");
    if (!answer.result) fail(command, answer.result.error());
    return std::move(*answer.result);
}

Json scan_args(std::uint64_t revision, const char* profile) {
    return {{"revision", revision}, {"profileId", profile}, {"allowlist", Json::array()}};
}

// Every iteration scans a freshly loaded image: the OCR runs each time, the engine is built once.
void BM_AnalyzeFirstScan1080p(benchmark::State& bench) {
    app::AppState state;
    const RgbImage image = sample_tiled(1920, 1080);
    run(state, "analyze", scan_args(load(state, image), "pentest-report"));
    std::size_t regions = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        const std::uint64_t revision = load(state, image);
        bench.ResumeTiming();
        regions = run(state, "analyze", scan_args(revision, "pentest-report")).size();
    }
    bench.counters["regions"] = double(regions);
}

void BM_AnalyzeCachedRescan1080p(benchmark::State& bench) {
    app::AppState state;
    const std::uint64_t revision = load(state, sample_tiled(1920, 1080));
    run(state, "analyze", scan_args(revision, "pentest-report"));
    std::size_t regions = 0;
    for (auto _ : bench) {
        regions = run(state, "analyze", scan_args(revision, "public-blog")).size();
    }
    bench.counters["regions"] = double(regions);
}

// 40 regions of 5 columns and 8 rows over a 3840 x 2160 image, the four styles and three fills
// taking turns, with a few widths: what a busy 4K screenshot's review leaves.
Json regions_4k() {
    constexpr const char* kStyles[] = {"solid", "labeled", "blur", "pixelate"};
    constexpr const char* kFills[] = {"black", "white", "grey"};
    Json regions = Json::array();
    for (int i = 0; i < 40; ++i) {
        app::RegionDto r;
        r.id = "region-" + std::to_string(i);
        r.x = 60.0 + (i % 5) * 760.0;
        r.y = 80.0 + (i / 5) * 260.0;
        r.w = 240.0 + (i % 3) * 160.0;
        r.h = 40.0 + (i % 2) * 24.0;
        r.style = {kStyles[i % 4], kFills[i % 3]};
        r.label = "[SECRET-" + std::to_string(i + 1) + "]";
        r.category = "apiKey";
        r.severity = "secret";
        regions.push_back(app::to_json(r));
    }
    return regions;
}

template <bool kExport>
void BM_Burn4K40Regions(benchmark::State& bench) {
    app::AppState state;
    const Json args{{"revision", load(state, sample_tiled(3840, 2160))}, {"regions", regions_4k()}};
    const char* command = kExport ? "prepare_export" : "burn_preview";
    std::size_t url_bytes = 0;
    for (auto _ : bench) {
        const Json answer = run(state, command, args);
        url_bytes = (kExport ? answer["data_url"] : answer).get_ref<const std::string&>().size();
    }
    bench.counters["data_url_MB"] = double(url_bytes) / 1e6;
}

void BM_BurnPreview4K40Regions(benchmark::State& bench) {
    BM_Burn4K40Regions<false>(bench);
}
void BM_PrepareExport4K40Regions(benchmark::State& bench) {
    BM_Burn4K40Regions<true>(bench);
}

BENCHMARK(BM_AnalyzeFirstScan1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnalyzeCachedRescan1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BurnPreview4K40Regions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareExport4K40Regions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

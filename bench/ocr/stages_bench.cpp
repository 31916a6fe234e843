// Cost of the model-free stages on screenshot-sized inputs: the grey conversion of every pass
// and the 2x enlargement of the second pass.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "base/rgb_image.h"
#include "core/ocr/enlarge.h"
#include "ocr_engine/preprocess.h"

namespace {

veilmark::RgbImage screenshot_like(std::uint32_t w, std::uint32_t h) {
    veilmark::RgbImage img(w, h);
    std::uint32_t state = 7;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            // Mostly flat background with dark glyph-like specks, as text on a page.
            const std::uint8_t v = (state >> 24) < 40 ? 20 : 235;
            std::uint8_t* p = img.at(x, y);
            p[0] = p[1] = p[2] = v;
        }
    }
    return img;
}

void BM_GreyInput(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const veilmark::RgbImage img = screenshot_like(w, h);
    for (auto _ : state) {
        auto grey = veilmark::ocr_engine::make_grey_input(img.pixels, w, h);
        benchmark::DoNotOptimize(grey);
    }
}
BENCHMARK(BM_GreyInput)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_Enlarge2x(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const veilmark::RgbImage img = screenshot_like(w, h);
    for (auto _ : state) {
        auto big = veilmark::enlarge_2x_lanczos3(img);
        benchmark::DoNotOptimize(big);
    }
}
BENCHMARK(BM_Enlarge2x)->Args({1599, 1080})->Args({1366, 768})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

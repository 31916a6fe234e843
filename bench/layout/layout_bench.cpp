// Layout analysis on dense synthetic 3840 x 2160 pages of about 2,500 words: prose in columns,
// tables, a terminal-like grid, and a page mixing all three.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/layout/dense_pages.h"
#include "ocr_engine/empty_rects.h"
#include "ocr_engine/layout_analysis.h"
#include "ocr_engine/text_lines.h"

namespace veilmark::ocr_engine {
namespace {

using bench_pages::dense_page;
using bench_pages::Page;

void BM_AnalyzeLayout(benchmark::State& state) {
    const std::vector<OrientedBox> words = dense_page(static_cast<Page>(state.range(0)));
    std::size_t lines = 0;
    for (auto _ : state) {
        auto result = analyze_layout(words);
        lines = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["words"] = static_cast<double>(words.size());
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_FindSeparators(benchmark::State& state) {
    const std::vector<OrientedBox> words = dense_page(static_cast<Page>(state.range(0)));
    std::size_t count = 0;
    for (auto _ : state) {
        auto seps = find_separators(words);
        count = seps ? seps->size() : 0;
        benchmark::DoNotOptimize(seps);
    }
    state.counters["separators"] = static_cast<double>(count);
}

// The separator search alone, started as find_separators starts it: without the line building
// that sizes it.
void BM_SeparatorSearch(benchmark::State& state) {
    const std::vector<OrientedBox> words = dense_page(static_cast<Page>(state.range(0)));
    const SeparatorParams p = separator_params(words);
    std::size_t count = 0;
    for (auto _ : state) {
        EmptyRectSearch search(p.boundary, p.obstacles, p.min_width, p.min_height,
                               kSeparatorOverlapThreshold);
        count = 0;
        while (count < kMaxSeparators) {
            auto next = search.next_empty_rect();
            if (!next || !*next) break;
            ++count;
        }
    }
    state.counters["separators"] = static_cast<double>(count);
}

void BM_BuildTextLines(benchmark::State& state) {
    const std::vector<OrientedBox> words = dense_page(static_cast<Page>(state.range(0)));
    for (auto _ : state) {
        auto lines = build_text_lines(words, {});
        benchmark::DoNotOptimize(lines);
    }
}

// Page 0 mixed, 1 columns, 2 table, 3 terminal. The minimum over repetitions is the figure least
// disturbed by other load on the machine.
double min_of(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
BENCHMARK(BM_AnalyzeLayout)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_FindSeparators)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_SeparatorSearch)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_BuildTextLines)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);

}  // namespace
}  // namespace veilmark::ocr_engine

BENCHMARK_MAIN();

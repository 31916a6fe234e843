// Registry build time and scan throughput over a mixed corpus of screenshot-like text.

#include <benchmark/benchmark.h>

#include "bench/detection/corpus.h"
#include "core/detection/profiles.h"
#include "core/detection/registry.h"
#include "core/detection/scan.h"

namespace {

// Times building the built-in detector registry and running it over text, with corpus and registry
// setup for the scans kept outside their timed loops. The two profile scans share one corpus,
// built on the first call and reused afterwards, so both read identical lines. A scan looks up a
// profile, builds a registry, selects the profile's detectors from it and sums the spans kept per
// line. The last benchmark replaces the corpus with one synthetic line.
const std::vector<std::string>& corpus() {
    static const std::vector<std::string> lines = veilmark::bench::make_corpus(100000);
    return lines;
}

void BM_BuildRegistry(benchmark::State& state) {
    for (auto _ : state) {
        auto registry = veilmark::build_builtin_detectors(veilmark::Allowlist{});
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(BM_BuildRegistry)->Unit(benchmark::kMillisecond);

void scan_corpus(benchmark::State& state, const char* profile_id) {
    const veilmark::Profile profile = veilmark::find_profile(profile_id);
    const auto registry =
        veilmark::build_builtin_detectors(veilmark::Allowlist{{}, !profile.redact_private_ips});
    const auto selected = veilmark::select_detectors(registry, profile.detector_ids);
    const auto& lines = corpus();
    std::size_t bytes = 0;
    // The extra byte stands for the newline that the stored lines lack, so a 3-character line
    // counts as 4.
    for (const auto& line : lines) bytes += line.size() + 1;
    std::size_t kept = 0;
    for (auto _ : state) {
        for (const auto& line : lines)
            kept += veilmark::find_kept_spans(registry, selected, line).value().size();
    }
    benchmark::DoNotOptimize(kept);
    // `bytes` covers one pass over the corpus, hence the multiplication by the iteration count.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_ScanCorpusPentestReport(benchmark::State& state) {
    scan_corpus(state, "pentest-report");
}
void BM_ScanCorpusPublicBlog(benchmark::State& state) {
    scan_corpus(state, "public-blog");
}
BENCHMARK(BM_ScanCorpusPentestReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCorpusPublicBlog)->Unit(benchmark::kMillisecond);

// One long line made of the runs that make a backtracking engine retry every start: the time
// must grow with the length, not its square.
void BM_ScanLongRunLine(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    // For length 10000 this gives 10000 + 5 + 10000 + 7 + 32 + 3 = 20047 bytes.
    const std::string line = std::string(length, '.') + ":1:x " + std::string(length, '%') +
                             "@ a.bc " + std::string(32, 'a') + ":::";
    const veilmark::Profile profile = veilmark::find_profile("public-blog");
    const auto registry = veilmark::build_builtin_detectors(veilmark::Allowlist{});
    const auto selected = veilmark::select_detectors(registry, profile.detector_ids);
    for (auto _ : state) {
        auto kept = veilmark::find_kept_spans(registry, selected, line);
        benchmark::DoNotOptimize(kept);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(line.size()) * state.iterations());
}
// The lengths are tenfold apart: linear growth shows as about ten times the time, quadratic as
// about a hundred.
BENCHMARK(BM_ScanLongRunLine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

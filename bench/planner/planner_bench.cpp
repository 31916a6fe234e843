// The planner's work per line that grows with the number of matches: the dominance rule over
// the matches of one hostile line.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/redaction/planner.h"

namespace {

// `count` matches spread over a line of about a megabyte, of every severity, some nested in
// others, from a fixed seed.
std::vector<veilmark::DetectorMatch> random_matches(std::size_t count) {
    std::mt19937_64 random(45);
    std::uniform_int_distribution<std::size_t> start(0, std::size_t{1} << 20);
    std::uniform_int_distribution<std::size_t> length(1, 64);
    std::uniform_int_distribution<int> severity(0, veilmark::kSeverityCount - 1);
    std::vector<veilmark::DetectorMatch> matches(count);
    for (auto& m : matches) {
        m.start = start(random);
        m.end = m.start + length(random);
        m.severity = static_cast<veilmark::Severity>(severity(random));
    }
    return matches;
}

void BM_FindDominated(benchmark::State& state) {
    const auto matches = random_matches(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto dominated = veilmark::find_dominated(matches);
        benchmark::DoNotOptimize(dominated);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(matches.size()) * state.iterations());
}
BENCHMARK(BM_FindDominated)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

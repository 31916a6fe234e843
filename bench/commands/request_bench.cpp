// Reading requests as the bridge and the command-line tool read them: a request whose arguments
// hold many keys, set_tray_labels with many labels (read and run), a large region list, and a
// deeply nested request that is refused. Reading must stay near linear in the request's size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/commands/app_state.h"
#include "app/commands/arguments.h"
#include "app/commands/dispatcher.h"
#include "app/commands/platform.h"
#include "app/commands/request_reader.h"

namespace {

using namespace veilmark;

[[noreturn]] void fail(const char* step, const std::string& why) {
    std::fprintf(stderr, "request_bench: %s: %s\n", step, why.c_str());
    std::abort();
}

// {"k0":"v","k1":"v",...} with `count` keys.
std::string object_of_keys(std::size_t count) {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += "\"k" + std::to_string(i) + "\":\"v\"";
    }
    return out + "}";
}

void BM_ReadRequestManyKeys(benchmark::State& bench) {
    const std::string text = R"({"cmd":"profiles","args":)" +
                             object_of_keys(static_cast<std::size_t>(bench.range(0))) + "}";
    for (auto _ : bench) {
        auto request = app::read_request(text);
        if (!request) fail("read", request.error());
        benchmark::DoNotOptimize(request->args.size());
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_ReadRequestManyKeys)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

class TrayItem final : public app::TrayMenuItem {
  public:
    void set_text(const std::string& text) override { text_ = text; }

  private:
    std::string text_;
};

// The page's tray labels request with `count` labels, five of which name the tray's items.
void BM_SetTrayLabels(benchmark::State& bench) {
    std::string labels = object_of_keys(static_cast<std::size_t>(bench.range(0)));
    labels.pop_back();
    labels += R"(,"capture":"a","paste":"b","open":"c","show":"d","quit":"e"})";
    const std::string text = R"({"cmd":"set_tray_labels","args":{"labels":)" + labels + "}}";
    app::AppState state;
    {
        auto items = state.tray_items.lock();
        for (const char* id : {"capture", "paste", "open", "show", "quit"})
            items->push_back({id, std::make_shared<TrayItem>()});
    }
    // set_tray_labels needs none of the desktop services.
    const app::Platform platform{};
    for (auto _ : bench) {
        auto request = app::read_request(text);
        if (!request) fail("read", request.error());
        auto answer = app::dispatch_command(state, platform, request->command, request->args);
        if (!answer.result) fail("set_tray_labels", answer.result.error());
    }
}
BENCHMARK(BM_SetTrayLabels)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A burn request with `count` full region records, read and its regions decoded.
void BM_ReadRegionList(benchmark::State& bench) {
    std::string regions = "[";
    for (std::int64_t i = 0; i < bench.range(0); ++i) {
        if (i) regions += ',';
        regions += R"({"id":"6f1c2a3e-1b2c-4d5e-8f90-)" + std::to_string(100000000000 + i) +
                   R"(","x":12.5,"y":40,"w":180,"h":16,"style":{"kind":"labeled","fill":"black"},)"
                   R"("label":"[EMAIL-1]","category":"email","category_display":"Email address",)"
                   R"("severity":"identifier","value":"someone@example.org","is_protected":false})";
    }
    regions += "]";
    const std::string text =
        R"({"cmd":"burn_preview","args":{"revision":1,"regions":)" + regions + "}}";
    for (auto _ : bench) {
        auto request = app::read_request(text);
        if (!request) fail("read", request.error());
        const app::ArgumentReader args{"burn_preview", request->args};
        auto read = args.regions("regions");
        if (!read) fail("regions", read.error());
        benchmark::DoNotOptimize(read->size());
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_ReadRegionList)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Refused at the depth limit, long before the end of the text.
void BM_RefuseDeeplyNested(benchmark::State& bench) {
    const auto levels = static_cast<std::size_t>(bench.range(0));
    const std::string text =
        R"({"cmd":"profiles","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    for (auto _ : bench) {
        auto request = app::read_request(text);
        if (request) fail("read", "a request nested too deep was read");
    }
}
BENCHMARK(BM_RefuseDeeplyNested)->Arg(100'000);

}  // namespace

BENCHMARK_MAIN();

// The convolution layers of the shipped models alone: every layer through each method (best
// choice, unfolded tiles times packed weights, direct kernel, Winograd), and the recogniser's
// layers with the max pool that follows them, computed apart or fused, on a pool of the given
// threads. Arguments: layer (row of kLayers), method or fused, threads.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "runtime/ops/conv.h"
#include "runtime/ops/pool.h"
#include "runtime/thread_pool.h"

namespace {

using namespace veilmark::rt;
using namespace veilmark::rt::ops;

// Turns rows of a fixed layer table into convolution calls on random data and reports their time
// and multiply-accumulate rate. A benchmark argument picks the row, its shapes are derived first,
// and the input, weight, bias and output buffers are then sized from those shapes. One benchmark
// runs the convolution through a chosen method; the other compares convolution then pooling with
// the fused call, for rows that have a pool window. Buffers and thread pool are created before the
// timed loop.
struct Layer {
    const char* name;
    std::size_t batch, in_c, h, w, out_c, stride, dil;
    std::size_t pool_h, pool_w;  // the max pool after it, stride = window; 0 for none
};

// 3x3 kernels, padding = dilation. Recogniser: 20 lines 800 wide; detector: one 1088x1920 page.
constexpr Layer kLayers[] = {
    {"rec 1->16", 20, 1, 32, 800, 16, 1, 1, 2, 2},
    {"rec 16->32", 20, 16, 16, 400, 32, 1, 1, 2, 1},
    {"rec 32->64", 20, 32, 8, 400, 64, 1, 1, 2, 1},
    {"rec 64->96", 20, 64, 4, 400, 96, 1, 1, 0, 0},
    {"rec 96->128", 20, 96, 4, 400, 128, 1, 1, 2, 1},
    {"det 1->8 /2", 1, 1, 1088, 1920, 8, 2, 1, 0, 0},
    {"det 8->16 /2", 1, 8, 544, 960, 16, 2, 1, 0, 0},
    {"det 16->16", 1, 16, 272, 480, 16, 1, 1, 0, 0},
    {"det 16->32 /2", 1, 16, 272, 480, 32, 2, 1, 0, 0},
    {"det 32->32", 1, 32, 136, 240, 32, 1, 1, 0, 0},
    {"det 32->32 dilated", 1, 32, 136, 240, 32, 1, 2, 0, 0},
    {"det 48->16", 1, 48, 272, 480, 16, 1, 1, 0, 0},
    {"det 24->8", 1, 24, 544, 960, 8, 1, 1, 0, 0},
};
// Taken from the table, so a new row is registered without further edits. Row positions are the
// benchmark arguments, so inserting a row in the middle renumbers those after it.
constexpr std::size_t kLayerCount = sizeof(kLayers) / sizeof(kLayers[0]);

// The fixed seed gives the same values on every run, so methods and thread counts are compared on
// equal data.
std::vector<float> uniform(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

Conv2dParams params_of(const Layer& l) {
    Conv2dParams p;
    p.batch = l.batch;
    p.in_c = l.in_c;
    p.in_h = l.h;
    p.in_w = l.w;
    p.out_c = l.out_c;
    p.k_h = p.k_w = 3;
    p.stride_h = p.stride_w = l.stride;
    p.dil_h = p.dil_w = l.dil;
    p.pad_top = p.pad_left = l.dil;
    // With a 3-wide kernel and padding equal to the dilation, the padding cancels the kernel's
    // reach and only the stride shrinks the output. Height 1088 at stride 2 gives 1087 / 2 + 1 =
    // 544, the input height of the next detector row. The sizes are unsigned, so a height of 0
    // would wrap.
    p.out_h = (l.h - 1) / l.stride + 1;
    p.out_w = (l.w - 1) / l.stride + 1;
    return p;
}

void set_rate(benchmark::State& state, const Layer& l, const Conv2dParams& p) {
    state.SetLabel(l.name);
    // Each output value costs in_c * 9 multiply-accumulates: "rec 1->16" counts 20 * 16 * 32 * 800
    // * 1 * 9 = 73,728,000 per iteration. Winograd is credited with this same direct count
    // although it multiplies less, so rates compare as speed across methods. Pooling work is not
    // counted.
    state.counters["GMAC/s"] =
        benchmark::Counter(static_cast<double>(p.batch * p.out_c * p.out_h * p.out_w * p.in_c * 9) *
                               static_cast<double>(state.iterations()) / 1e9,
                           benchmark::Counter::kIsRate);
}

void BM_Conv(benchmark::State& state) {
    const Layer& l = kLayers[state.range(0)];
    const auto method = static_cast<ConvMethod>(state.range(1));
    ThreadPool pool(state.range(2));
    const Conv2dParams p = params_of(l);
    const auto x = uniform(p.batch * p.in_c * p.in_h * p.in_w, 1);
    // Seeds 1, 2 and 3 recur in the pooled benchmark, so a given row convolves the same data in
    // both.
    const auto w = uniform(p.out_c * p.in_c * 9, 2), b = uniform(p.out_c, 3);
    std::vector<float> y(p.batch * p.out_c * p.out_h * p.out_w);
    for (auto _ : state) {
        conv2d(x.data(), w.data(), b.data(), y.data(), p, {ActKind::Relu}, &pool, method);
        benchmark::DoNotOptimize(y.data());
    }
    set_rate(state, l, p);
}

// The recogniser's layers that a max pool follows: the convolution's whole result and then the
// pool (fused 0), or the pooled values straight from bands of the convolution (fused 1).
void BM_ConvMaxPool(benchmark::State& state) {
    const Layer& l = kLayers[state.range(0)];
    if (l.pool_h == 0) {
        state.SkipWithError("no pool after this layer");
        return;
    }
    const bool fused = state.range(1) != 0;
    ThreadPool pool(state.range(2));
    const Conv2dParams p = params_of(l);
    const auto x = uniform(p.batch * p.in_c * p.in_h * p.in_w, 1);
    const auto w = uniform(p.out_c * p.in_c * 9, 2), b = uniform(p.out_c, 3);
    // The stride equals the window, so windows never overlap. For "rec 16->32" the 2 x 1 window
    // turns 16 x 400 into 8 x 400, the input size of the next row.
    const auto q = pool_shape("MaxPool", {p.batch, p.out_c, p.out_h, p.out_w}, {l.pool_h, l.pool_w},
                              Padding::explicit_pads({0, 0, 0, 0}), {l.pool_h, l.pool_w});
    if (!q) {
        state.SkipWithError(q.error().c_str());
        return;
    }
    // Holds the unpooled result for the separate path; the fused path never touches it, but it is
    // allocated outside the timing either way.
    std::vector<float> full(p.batch * p.out_c * p.out_h * p.out_w);
    std::vector<float> y(q->planes * q->out_h * q->out_w);
    const std::size_t plane = p.out_h * p.out_w, pooled = q->out_h * q->out_w;
    for (auto _ : state) {
        if (fused) {
            conv2d_max_pool(x.data(), w.data(), b.data(), y.data(), p, {ActKind::Relu}, *q, {},
                            &pool);
        } else {
            conv2d(x.data(), w.data(), b.data(), full.data(), p, {ActKind::Relu}, &pool);
            // Each task reads one plane of `full` and writes one plane of `y`, so tasks share no
            // output and need no locking. It must follow the convolution, whose finished result it
            // reads.
            pool.parallel_for(q->planes, [&](std::size_t c) {
                max_pool_region({full.data() + c * plane, p.out_w, 0, 0}, *q, 0, q->out_h, 0,
                                q->out_w, y.data() + c * pooled, q->out_w);
            });
        }
        benchmark::DoNotOptimize(y.data());
    }
    set_rate(state, l, p);
}

// Registers 13 layers * 4 methods * 2 thread counts = 104 cases, with arguments in the order
// BM_Conv reads them.
void layer_methods(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer", "method", "threads"});
    for (std::size_t i = 0; i < kLayerCount; ++i)
        for (int method :
             {static_cast<int>(ConvMethod::Best), static_cast<int>(ConvMethod::Unfold),
              static_cast<int>(ConvMethod::Direct), static_cast<int>(ConvMethod::Winograd)})
            for (int threads : {1, 8}) b->Args({static_cast<long>(i), method, threads});
}

// Four rows have a pool window, giving 4 * 2 * 2 = 16 cases.
void pooled_layers(benchmark::internal::Benchmark* b) {
    b->ArgNames({"layer", "fused", "threads"});
    for (std::size_t i = 0; i < kLayerCount; ++i)
        if (kLayers[i].pool_h)
            for (int fused : {0, 1})
                for (int threads : {1, 8}) b->Args({static_cast<long>(i), fused, threads});
}

// Wall time is used because the work is spread over pool threads, which the main thread's CPU time
// would miss; the rate counter is divided by the same time.
BENCHMARK(BM_Conv)->Apply(layer_methods)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvMaxPool)->Apply(pooled_layers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

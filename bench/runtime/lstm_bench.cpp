// The LSTM operator alone at the shipped recogniser's sizes (256 inputs, 128 hidden units, both
// directions): one batch of lines of a width, on a pool of the given threads. Arguments: lines,
// time steps (half the line width), threads. run.sh compares the same layer on the other
// engines; this isolates the operator from the graph around it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/operator.h"
#include "runtime/ops/nn.h"
#include "runtime/tensor.h"
#include "runtime/thread_pool.h"

namespace {

using namespace veilmark::rt;

std::vector<float> uniform(std::size_t n, unsigned seed, float scale) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

void BM_LstmBidirectional(benchmark::State& state) {
    const std::size_t batch = state.range(0), steps = state.range(1), input = 256, hidden = 128;
    const std::size_t g = 4 * hidden;
    ThreadPool pool(state.range(2));
    const Tensor x =
        *Tensor::from_values<float>({steps, batch, input}, uniform(steps * batch * input, 1, 1.0f));
    // Weights of a trained layer's magnitude keep the gates away from saturation. They lie in
    // one buffer, as a loaded model's do.
    const std::vector<float> weights[] = {uniform(2 * g * input, 2, 0.06f),
                                          uniform(2 * g * hidden, 3, 0.09f),
                                          uniform(4 * g, 4, 0.1f)};
    const Shape shapes[] = {{2, g, input}, {2, g, hidden}, {2, 2 * g}};
    auto buffer = ByteBuffer::allocate((weights[0].size() + weights[1].size() + 4 * g) * 4);
    std::vector<Tensor> borrowed;
    for (std::size_t i = 0, offset = 0; i < 3; offset += weights[i++].size() * sizeof(float)) {
        std::memcpy(buffer->mutable_data() + offset, weights[i].data(),
                    weights[i].size() * sizeof(float));
        borrowed.push_back(
            *Tensor::borrow(DType::Float, shapes[i], buffer, offset, weights[i].size()));
    }
    const Tensor &w = borrowed[0], &r = borrowed[1], &b = borrowed[2];
    const Tensor* in[] = {&x, &w, &r, &b};
    const Operator lstm(OperatorType::LSTM, LstmSettings{RnnDirection::Bidirectional, hidden});
    ops::KernelContext ctx;
    ctx.pool = &pool;
    // As in a graph run: results go back to the pool, so repeated runs reuse their storage.
    ops::TensorReuseScope reuse(&pool);
    for (auto _ : state) {
        auto out = ops::lstm_kernel(lstm, in, ctx);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        for (Tensor& t : *out) pool.recycle(std::move(t));
    }
    state.counters["GMAC/s"] = benchmark::Counter(
        static_cast<double>(steps * batch * 2 * g * (input + hidden)) * state.iterations() / 1e9,
        benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LstmBidirectional)
    ->ArgNames({"lines", "steps", "threads"})
    ->ArgsProduct({{1, 4, 20}, {400}, {1, 8}})
    ->Args({20, 1200, 1})
    ->Args({20, 1200, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

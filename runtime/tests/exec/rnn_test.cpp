#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/operator.h"
#include "runtime/ops/nn.h"
#include "runtime/tests/exec/random_values.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// The LSTM drives the packed product one step at a time, a slice of the batch per thread; the
// reference below is the textbook recurrence in plain loops (gate order i, o, f, c).
std::vector<float> lstm_reference(std::size_t steps, std::size_t batch, std::size_t input,
                                  std::size_t hidden, RnnDirection direction,
                                  const std::vector<float>& x, const std::vector<float>& w,
                                  const std::vector<float>& r, const std::vector<float>& b,
                                  const float* h0, const float* c0, const float* peep) {
    const std::size_t dirs = direction == RnnDirection::Bidirectional ? 2 : 1, H = hidden,
                      g = 4 * H;
    std::vector<float> y(steps * dirs * batch * H);
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (std::size_t d = 0; d < dirs; ++d)
        for (std::size_t n = 0; n < batch; ++n) {
            std::vector<float> h(H, 0.0f), c(H, 0.0f), gate(g);
            if (h0) std::copy_n(h0 + (d * batch + n) * H, H, h.begin());
            if (c0) std::copy_n(c0 + (d * batch + n) * H, H, c.begin());
            for (std::size_t step = 0; step < steps; ++step) {
                const bool reverse = direction == RnnDirection::Reverse || d == 1;
                const std::size_t t = reverse ? steps - 1 - step : step;
                for (std::size_t q = 0; q < g; ++q) {
                    float v = b[d * 2 * g + q] + b[d * 2 * g + g + q];
                    for (std::size_t i = 0; i < input; ++i)
                        v += w[(d * g + q) * input + i] * x[(t * batch + n) * input + i];
                    for (std::size_t i = 0; i < H; ++i) v += r[(d * g + q) * H + i] * h[i];
                    gate[q] = v;
                }
                const float* p = peep ? peep + d * 3 * H : nullptr;
                for (std::size_t j = 0; j < H; ++j) {
                    const float ig = sig(gate[j] + (p ? p[j] * c[j] : 0.0f));
                    const float fg = sig(gate[2 * H + j] + (p ? p[2 * H + j] * c[j] : 0.0f));
                    c[j] = fg * c[j] + ig * std::tanh(gate[3 * H + j]);
                    const float og = sig(gate[H + j] + (p ? p[H + j] * c[j] : 0.0f));
                    h[j] = og * std::tanh(c[j]);
                    y[((t * dirs + d) * batch + n) * H + j] = h[j];
                }
            }
        }
    return y;
}

TEST(Lstm, BatchSlicesOnThePoolMatchTheReference) {
    struct Case {
        std::size_t steps, batch, input, hidden;
        RnnDirection direction;
        bool peepholes, initial_state;
    };
    const Case kCases[] = {
        {5, 1, 3, 4, RnnDirection::Forward, false, false},
        {7, 5, 6, 7, RnnDirection::Bidirectional, true, true},
        {4, 9, 2, 3, RnnDirection::Reverse, true, false},
        {3, 20, 8, 17, RnnDirection::Bidirectional, false, true},
        {6, 3, 5, 33, RnnDirection::Forward, false, true},
    };
    ThreadPool pool1(1), pool3(3), pool8(8);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.steps << " steps, batch " << c.batch << ", hidden " << c.hidden
                     << ", direction " << static_cast<int>(c.direction));
        const std::size_t dirs = c.direction == RnnDirection::Bidirectional ? 2 : 1,
                          g = 4 * c.hidden;
        const auto x = random_values(c.steps * c.batch * c.input, 11),
                   w = random_values(dirs * g * c.input, 12);
        const auto r = random_values(dirs * g * c.hidden, 13), b = random_values(dirs * 2 * g, 14);
        const auto h0 = random_values(dirs * c.batch * c.hidden, 15),
                   c0 = random_values(dirs * c.batch * c.hidden, 16);
        const auto p = random_values(dirs * 3 * c.hidden, 17);
        const Tensor tx = *Tensor::from_values<float>({c.steps, c.batch, c.input}, x);
        const Tensor tw = *Tensor::from_values<float>({dirs, g, c.input}, w);
        const Tensor tr = *Tensor::from_values<float>({dirs, g, c.hidden}, r);
        const Tensor tb = *Tensor::from_values<float>({dirs, 2 * g}, b);
        const Tensor th = *Tensor::from_values<float>({dirs, c.batch, c.hidden}, h0);
        const Tensor tc = *Tensor::from_values<float>({dirs, c.batch, c.hidden}, c0);
        const Tensor tp = *Tensor::from_values<float>({dirs, 3 * c.hidden}, p);
        const Tensor* in[] = {&tx,
                              &tw,
                              &tr,
                              &tb,
                              nullptr,
                              c.initial_state ? &th : nullptr,
                              c.initial_state ? &tc : nullptr,
                              c.peepholes ? &tp : nullptr};
        const Operator lstm(OperatorType::LSTM, LstmSettings{c.direction, c.hidden});
        const auto want =
            lstm_reference(c.steps, c.batch, c.input, c.hidden, c.direction, x, w, r, b,
                           c.initial_state ? h0.data() : nullptr,
                           c.initial_state ? c0.data() : nullptr, c.peepholes ? p.data() : nullptr);
        std::vector<std::vector<float>> results;
        for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &pool1, &pool3, &pool8}) {
            KernelContext ctx;
            ctx.pool = pool;
            auto out = lstm_kernel(lstm, in, ctx);
            ASSERT_TRUE(out) << out.error();
            const auto y = (*out)[0].values<float>();
            ASSERT_EQ(y.size(), want.size());
            // The last state of each sequence is its last output in the direction's own order.
            const auto last_h = (*out)[1].values<float>();
            for (std::size_t d = 0; d < dirs; ++d) {
                const bool reverse = c.direction == RnnDirection::Reverse || d == 1;
                const std::size_t t = reverse ? 0 : c.steps - 1;
                for (std::size_t i = 0; i < c.batch * c.hidden; ++i)
                    ASSERT_EQ(last_h[d * c.batch * c.hidden + i],
                              y[(t * dirs + d) * c.batch * c.hidden + i]);
            }
            results.emplace_back(y.begin(), y.end());
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(results[0][i], want[i], 1e-5f) << i;
            for (std::size_t k = 1; k < results.size(); ++k)
                ASSERT_EQ(results[k][i], results[0][i]) << "thread count changed element " << i;
        }
    }
}

}  // namespace
}  // namespace veilmark::rt::ops

/*
 * Runs the LSTM operator, its weight packing and its single-step kernels on seeded random inputs.
 * The operator goes through lstm_kernel and is checked against plain loops under several thread
 * pools, against itself in other batch sizes, and against its initial state when there are no
 * steps. Agreement with the loops has a tolerance, while runs that differ only in threads or batch
 * size must be exactly equal. The weight test compares the handles from lstm_weights to tell a
 * shared packing from a new one. The step test gives two kernels identical operands and also looks
 * for writes outside the requested units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/operator.h"
#include "runtime/ops/gemm.h"
#include "runtime/ops/lstm_step.h"
#include "runtime/ops/lstm_weights.h"
#include "runtime/ops/nn.h"
#include "runtime/tests/exec/random_values.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// The LSTM runs its fused step kernel one step at a time, a slice of the batch per thread; the
// reference below is the textbook recurrence in plain loops (gate order i, o, f, c).
std::vector<float> lstm_reference(std::size_t steps, std::size_t batch, std::size_t input,
                                  std::size_t hidden, RnnDirection direction,
                                  const std::vector<float>& x, const std::vector<float>& w,
                                  const std::vector<float>& r, const std::vector<float>& b,
                                  const float* h0, const float* c0, const float* peep) {
    const std::size_t dirs = direction == RnnDirection::Bidirectional ? 2 : 1, H = hidden,
                      g = 4 * H;
    // Laid out as [steps, directions, batch, hidden], the order in which the operator's first
    // output is compared element by element.
    std::vector<float> y(steps * dirs * batch * H);
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (std::size_t d = 0; d < dirs; ++d)
        for (std::size_t n = 0; n < batch; ++n) {
            // State starts afresh for each sequence and direction, at zero unless an initial state
            // is given. The initial arrays are [directions, batch, hidden], hence the row d *
            // batch + n.
            std::vector<float> h(H, 0.0f), c(H, 0.0f), gate(g);
            if (h0) std::copy_n(h0 + (d * batch + n) * H, H, h.begin());
            if (c0) std::copy_n(c0 + (d * batch + n) * H, H, c.begin());
            for (std::size_t step = 0; step < steps; ++step) {
                const bool reverse = direction == RnnDirection::Reverse || d == 1;
                // A reverse pass reads the input from its end but stores each output at the time
                // index it read, so with 4 steps its first result lands at t = 3.
                const std::size_t t = reverse ? steps - 1 - step : step;
                // All 4 * H gate sums are finished before any unit is updated, because each sum
                // reads the whole previous h, which the second loop overwrites in place.
                for (std::size_t q = 0; q < g; ++q) {
                    // Each direction has 2 * g bias values, the input biases followed by the
                    // recurrent ones, and both are added to the same gate.
                    float v = b[d * 2 * g + q] + b[d * 2 * g + g + q];
                    for (std::size_t i = 0; i < input; ++i)
                        v += w[(d * g + q) * input + i] * x[(t * batch + n) * input + i];
                    for (std::size_t i = 0; i < H; ++i) v += r[(d * g + q) * H + i] * h[i];
                    gate[q] = v;
                }
                // Peepholes hold three runs of H values per direction, in the order i, o, f. The
                // fourth gate has none.
                const float* p = peep ? peep + d * 3 * H : nullptr;
                for (std::size_t j = 0; j < H; ++j) {
                    const float ig = sig(gate[j] + (p ? p[j] * c[j] : 0.0f));
                    const float fg = sig(gate[2 * H + j] + (p ? p[2 * H + j] * c[j] : 0.0f));
                    // The input and forget gates above look at the old cell value and the output
                    // gate below at the new one, so this assignment has to stay between them.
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
    // The cases mix one and two directions, batches smaller and larger than the pools, and hidden
    // sizes such as 7, 17 and 33 that are not multiples of a power-of-two vector width.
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
        // Every operand has its own seed, so swapping two of them in the kernel would change the
        // result instead of going unnoticed.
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
        // An input is known by its position, so one that is absent keeps its slot as a null
        // pointer. The initial states and peepholes must be null here exactly when the reference
        // call below gets null for them.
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
        // The run without a pool comes first and becomes results[0], the baseline for the others.
        // The cast gives the braced list a single element type; a bare nullptr beside ThreadPool
        // pointers would not compile.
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
                // With 7 steps in both directions, the forward state is compared with plane 6 * 2
                // + 0 = 12 of y and the reverse state with plane 0 * 2 + 1 = 1. Each plane is
                // batch * hidden values, so the inner loop covers all sequences at once.
                const std::size_t t = reverse ? 0 : c.steps - 1;
                for (std::size_t i = 0; i < c.batch * c.hidden; ++i)
                    ASSERT_EQ(last_h[d * c.batch * c.hidden + i],
                              y[(t * dirs + d) * c.batch * c.hidden + i]);
            }
            // Copied because the output tensors go away with this iteration, while the comparison
            // needs all four runs together.
            results.emplace_back(y.begin(), y.end());
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            // The loops add their terms in another order than a vectorised kernel may, so rounding
            // differs and only closeness is required. Between pools the arithmetic must be the
            // same, hence the exact comparison below.
            ASSERT_NEAR(results[0][i], want[i], 1e-5f) << i;
            for (std::size_t k = 1; k < results.size(); ++k)
                ASSERT_EQ(results[k][i], results[0][i]) << "thread count changed element " << i;
        }
    }
}

TEST(Lstm, ASequenceReadsTheSameInAnyBatch) {
    // The OCR batches lines by width: a line's result must not depend on its neighbours, nor on
    // where the kernel's row tiles fall. Batch sizes 1 to 7 put sequence 0 in every tile shape.
    const std::size_t steps = 6, input = 5, hidden = 20, g = 4 * hidden, batch = 7;
    const auto x = random_values(steps * batch * input, 21), w = random_values(2 * g * input, 22);
    const auto r = random_values(2 * g * hidden, 23), b = random_values(2 * 2 * g, 24);
    const Tensor tw = *Tensor::from_values<float>({2, g, input}, w);
    const Tensor tr = *Tensor::from_values<float>({2, g, hidden}, r);
    const Tensor tb = *Tensor::from_values<float>({2, 2 * g}, b);
    const Operator lstm(OperatorType::LSTM, LstmSettings{RnnDirection::Bidirectional, hidden});
    ThreadPool pool(8);
    std::vector<float> alone;
    for (std::size_t n = 1; n <= batch; ++n) {
        // Takes the first n sequences of each step from the full batch of 7. For n = 3 and t = 2
        // that is floats 70 up to but not including 85, which keeps sequence 0 identical in every
        // round.
        std::vector<float> xn;
        for (std::size_t t = 0; t < steps; ++t)
            xn.insert(xn.end(), x.begin() + t * batch * input, x.begin() + (t * batch + n) * input);
        const Tensor tx = *Tensor::from_values<float>({steps, n, input}, xn);
        // The list stops after the bias, so initial states and peepholes are left out altogether
        // rather than passed as null.
        const Tensor* in[] = {&tx, &tw, &tr, &tb};
        KernelContext ctx;
        ctx.pool = &pool;
        auto out = lstm_kernel(lstm, in, ctx);
        ASSERT_TRUE(out) << out.error();
        const auto y = (*out)[0].values<float>();
        // Sequence 0 leads each batch, so its rows lie n * hidden apart. With n = 3, row 5 (step
        // 2, second direction) begins at 5 * 3 * 20 = 300.
        std::vector<float> first;  // sequence 0 of every step and direction
        for (std::size_t row = 0; row < steps * 2; ++row)
            first.insert(first.end(), y.begin() + row * n * hidden,
                         y.begin() + row * n * hidden + hidden);
        // The loop has to start at 1, since that round supplies the values the larger batches are
        // held to.
        if (n == 1)
            alone = first;
        else
            ASSERT_EQ(first, alone) << "in a batch of " << n;
    }
}

TEST(Lstm, NoStepsGiveTheInitialState) {
    const std::size_t batch = 2, hidden = 3, g = 4 * hidden;
    const auto h0 = random_values(2 * batch * hidden, 31),
               c0 = random_values(2 * batch * hidden, 32);
    // A zero-length first axis goes with an empty value list, yet batch and input size are still
    // stated and have to fit the weights.
    const Tensor tx = *Tensor::from_values<float>({0, batch, 4}, std::vector<float>{});
    const Tensor tw = *Tensor::from_values<float>({2, g, 4}, random_values(2 * g * 4, 33));
    const Tensor tr =
        *Tensor::from_values<float>({2, g, hidden}, random_values(2 * g * hidden, 34));
    const Tensor th = *Tensor::from_values<float>({2, batch, hidden}, h0);
    const Tensor tc = *Tensor::from_values<float>({2, batch, hidden}, c0);
    const Tensor* in[] = {&tx, &tw, &tr, nullptr, nullptr, &th, &tc};
    const Operator lstm(OperatorType::LSTM, LstmSettings{RnnDirection::Bidirectional, hidden});
    KernelContext ctx;
    auto out = lstm_kernel(lstm, in, ctx);
    ASSERT_TRUE(out) << out.error();
    // The output keeps its four axes even though it holds no elements.
    EXPECT_EQ((*out)[0].shape(), (Shape{0, 2, batch, hidden}));
    const auto yh = (*out)[1].values<float>(), yc = (*out)[2].values<float>();
    // The states must come back unchanged, so exact equality is right here; no arithmetic should
    // have touched them.
    EXPECT_EQ(std::vector<float>(yh.begin(), yh.end()), h0);
    EXPECT_EQ(std::vector<float>(yc.begin(), yc.end()), c0);
}

TEST(LstmWeights, BorrowedWeightsArePackedOnceForAsLongAsTheirModelLives) {
    // Each round loads a "model" with other weights after the last one was freed. Its buffer is
    // made first and freed last, so the allocator tends to hand out the same address again: the
    // packing must follow the buffer, not the address.
    const std::size_t dirs = 2, hidden = 12, inputs = 5, g = 4 * hidden;
    // Counts are in floats: 480 + 1152 + 192 = 1824, or 7296 bytes, which fits the 16 KiB buffer
    // allocated in each round.
    const std::size_t sizes[] = {dirs * g * inputs, dirs * g * hidden, dirs * 2 * g};
    const Shape shapes[] = {{dirs, g, inputs}, {dirs, g, hidden}, {dirs, 2 * g}};
    for (unsigned round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto buffer = ByteBuffer::allocate(std::size_t{16} << 10);
        ASSERT_TRUE(buffer);
        std::vector<Tensor> owned, borrowed;
        std::size_t offset = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            // Seeds run from 50 to 52 in the first round and from 53 to 55 in the next, so no two
            // rounds share weights and a packing left over from an earlier model would show.
            const auto values = random_values(sizes[i], 50 + 3 * round + i);
            std::memcpy(buffer->mutable_data() + offset, values.data(), sizes[i] * sizeof(float));
            owned.push_back(*Tensor::from_values<float>(shapes[i], values));
            // The offset is in bytes but the count is in elements. Owned and borrowed tensors get
            // the same values and differ only in who holds the storage.
            borrowed.push_back(*Tensor::borrow(DType::Float, shapes[i], buffer, offset, sizes[i]));
            offset += sizes[i] * sizeof(float);
        }
        const auto fresh = lstm_weights(owned[0], owned[1], &owned[2], hidden, dirs);
        const auto first = lstm_weights(borrowed[0], borrowed[1], &borrowed[2], hidden, dirs);
        // Equal handles mean the second call returned the existing packing. Owned tensors get a
        // new one per call, and fresh is still held during the next check, so the two cannot share
        // an address by reuse.
        EXPECT_EQ(first, lstm_weights(borrowed[0], borrowed[1], &borrowed[2], hidden, dirs));
        EXPECT_NE(fresh, lstm_weights(owned[0], owned[1], &owned[2], hidden, dirs));
        // Compares contents, not handles: fresh was packed from this round's values, so a stale
        // packing for the borrowed weights would differ from it.
        EXPECT_EQ(first->input.data, fresh->input.data);
        EXPECT_EQ(first->bias, fresh->bias);
        EXPECT_EQ(first->recurrent, fresh->recurrent);
        // The same weights without the bias are another packing.
        EXPECT_TRUE(lstm_weights(borrowed[0], borrowed[1], nullptr, hidden, dirs)->bias.empty());
    }
}

// One step of both kernels on the same packed operands: every tile shape of the tuned kernel
// (batches 1 to 7), a hidden size that leaves the last block part empty, peepholes, and a range
// of blocks that leaves the units around it alone. The state rows are wider than the hidden size
// so that a write past a row's end shows.
TEST(LstmStep, TunedKernelAgreesWithReference) {
    // Executing AVX2 instructions on a CPU without them would end the process, so this check must
    // come before any call to the tuned kernel.
    if (!gemm_kernel_available(GemmKernel::Avx2)) GTEST_SKIP() << "no AVX2/FMA on this CPU";
    struct Case {
        std::size_t batch, hidden, block_begin, block_end;
        bool peepholes;
    };
    const Case kCases[] = {
        {1, 16, 0, 2, false}, {1, 40, 0, 5, true},    {2, 13, 0, 2, true}, {3, 8, 0, 1, false},
        {4, 20, 1, 3, true},  {5, 128, 0, 16, false}, {7, 37, 2, 5, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "batch " << c.batch << ", hidden " << c.hidden
                                        << ", blocks " << c.block_begin << "-" << c.block_end);
        const std::size_t H = c.hidden, blocks = lstm_blocks(H), G = blocks * kLstmBlockWidth;
        // The hidden state rows have three spare columns to catch overruns. Cell rows are instead
        // rounded up to whole blocks, so a kernel may work on full vectors there.
        const std::size_t ld = H + 3, cell_ld = blocks * kLstmLanes;
        std::vector<float> weights(blocks * H * kLstmBlockWidth);
        pack_lstm_recurrent(random_values(4 * H * H, 41).data(), H, weights.data());
        const auto gates = random_values(c.batch * G, 42), h_prev = random_values(c.batch * ld, 43);
        const auto peep = random_values(blocks * 3 * kLstmLanes, 44);
        const auto cell0 = random_values(c.batch * cell_ld, 45);
        // A hidden value is a sigmoid times a tanh and so never exceeds 1 in magnitude. A 7
        // therefore means that the element was not written.
        const std::vector<float> sentinel(c.batch * ld, 7.0f);
        // Cells are updated in place, so each kernel needs its own copy of the same starting
        // values.
        std::vector<float> h_ref = sentinel, h_avx = sentinel, cell_ref = cell0, cell_avx = cell0;
        // Only the two written buffers differ between the calls. The struct holds bare pointers
        // into the vectors above, which must stay alive and unresized while it is used.
        auto step = [&](float* h_next, float* cell) {
            LstmStep s;
            s.hidden = H;
            s.batch = c.batch;
            s.weights = weights.data();
            s.gates = gates.data();
            s.gates_ld = G;
            s.h_prev = h_prev.data();
            s.h_ld = ld;
            s.h_next = h_next;
            s.h_next_ld = ld;
            s.cell = cell;
            s.cell_ld = cell_ld;
            s.peepholes = c.peepholes ? peep.data() : nullptr;
            return s;
        };
        lstm_step_reference(step(h_ref.data(), cell_ref.data()), c.block_begin, c.block_end);
        lstm_step_avx2(step(h_avx.data(), cell_avx.data()), c.block_begin, c.block_end);
        for (std::size_t b = 0; b < c.batch; ++b)
            for (std::size_t j = 0; j < ld; ++j) {
                const std::size_t i = b * ld + j;
                // With eight lanes to a block, hidden 20 and blocks 1 to 3 give units 8 to 19 as
                // written. Units 0 to 7 and the spare columns 20 to 22 must still hold the
                // sentinel.
                const bool written =
                    j < H && j >= c.block_begin * kLstmLanes && j < c.block_end * kLstmLanes;
                if (!written) {
                    ASSERT_EQ(h_ref[i], 7.0f) << b << ", " << j;
                    ASSERT_EQ(h_avx[i], 7.0f) << b << ", " << j;
                } else {
                    ASSERT_NE(h_ref[i], 7.0f) << b << ", " << j;
                    ASSERT_NEAR(h_avx[i], h_ref[i], 2e-6f) << b << ", " << j;
                }
                // Cells are compared for all real units, including those outside the block range,
                // where both copies began equal. Lanes past the hidden size are padding and are
                // not compared.
                if (j < H) {
                    ASSERT_NEAR(cell_avx[b * cell_ld + j], cell_ref[b * cell_ld + j], 2e-6f);
                }
            }
    }
}

}  // namespace
}  // namespace veilmark::rt::ops

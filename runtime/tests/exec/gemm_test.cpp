/*
 * Multiplies random matrices with each GEMM kernel the machine can run and holds the results to
 * two standards. Against gemm_reference a small rounding difference is allowed; between the
 * threaded, unthreaded and row-packed paths of one kernel the floats must be equal. The kernel
 * choice is shared state, so it is set before a round of cases and put back to Best at the end.
 */
#include "runtime/ops/gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/operator.h"
#include "runtime/ops/nn.h"
#include "runtime/tests/exec/random_values.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

TEST(Gemm, TunedKernelAgreesWithReference) {
    // The output is m x n and k is the inner size. With k = 0 the product is empty, so in that
    // case the output is just the two biases added and passed through Relu.
    struct Case {
        std::size_t m, n, k;
        bool ta, tb, accumulate;
        ActKind act;
    };
    // Sizes straddle the 6x16 register tile, the 256-deep k blocks and the 120-row blocks.
    const Case kCases[] = {
        {1, 1, 1, false, false, false, ActKind::None},
        {7, 17, 5, false, false, false, ActKind::Relu},
        {6, 16, 256, false, true, true, ActKind::None},
        {130, 70, 300, true, false, false, ActKind::Sigmoid},
        {33, 1000, 27, false, false, true, ActKind::LeakyRelu},
        {5, 3, 0, false, false, false, ActKind::Relu},
        // Last panels of exactly 8 and 4 live rows, the shorter AVX-512 tiles.
        {20, 64, 30, false, false, true, ActKind::None},
        {16, 33, 9, false, false, false, ActKind::Relu},
    };
    ThreadPool pool(4);
    for (GemmKernel kernel : {GemmKernel::Generic, GemmKernel::Avx2, GemmKernel::Avx512}) {
        if (!gemm_kernel_available(kernel)) continue;
        select_gemm_kernel(kernel);
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << ", " << c.m
                                            << "x" << c.n << "x" << c.k);
            const auto a = random_values(c.m * c.k, 1), b = random_values(c.k * c.n, 2);
            const auto bias = random_values(c.m, 3), cbias = random_values(c.n, 4);
            // The second member is the length of a stored row, which changes under transposition:
            // for m = 130, k = 300 with ta set, a is stored as 300 rows of 130.
            const MatrixRef ar{a.data(), c.ta ? c.m : c.k, c.ta},
                br{b.data(), c.tb ? c.k : c.n, c.tb};
            GemmEpilogue e{bias.data(), cbias.data(), {c.act, 0.1f, 0.0f}};
            // All three start from the same contents, because accumulating cases add to what is
            // already there and could not be compared otherwise.
            std::vector<float> want = random_values(c.m * c.n, 5), got = want, got_pool = want;
            gemm_reference(c.m, c.n, c.k, ar, br, want.data(), c.n, c.accumulate, e);
            gemm(c.m, c.n, c.k, ar, br, got.data(), c.n, c.accumulate, e, nullptr);
            gemm(c.m, c.n, c.k, ar, br, got_pool.data(), c.n, c.accumulate, e, &pool);
            // Rows packed block by block against a right operand packed once: the same sums.
            // Without a column bias, a row bias and ReLU are applied as the tiles are stored.
            std::vector<float> got_rows = random_values(c.m * c.n, 6), got_tiles = got_rows,
                               want_tiles = got_rows;
            std::vector<float> got_rows_tiles = got_rows;
            const GemmEpilogue row_only{bias.data(), nullptr, {c.act, 0.1f, 0.0f}};
            // gemm_rows takes no accumulate flag and overwrites its output, so it is comparable
            // only with the cases that do the same.
            if (!c.accumulate) {
                gemm_rows(c.m, ar, pack_rhs(c.k, c.n, br), got_rows.data(), c.n, e, &pool);
                gemm_reference(c.m, c.n, c.k, ar, br, want_tiles.data(), c.n, false, row_only);
                gemm(c.m, c.n, c.k, ar, br, got_tiles.data(), c.n, false, row_only, &pool);
                gemm_rows(c.m, ar, pack_rhs(c.k, c.n, br), got_rows_tiles.data(), c.n, row_only,
                          &pool);
            }
            for (std::size_t i = 0; i < want.size(); ++i) {
                // The bound is absolute near zero and relative for large values: 1e-4 at 0, about
                // 1e-2 at 99.
                ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << i;
                // Exact equality means that splitting work over threads must not change the order
                // in which an element's terms are summed.
                ASSERT_EQ(got_pool[i], got[i]) << "threading changed a result at " << i;
                if (!c.accumulate) {
                    ASSERT_EQ(got_rows[i], got[i]) << "row blocks changed a result at " << i;
                    ASSERT_NEAR(got_tiles[i], want_tiles[i],
                                1e-4f * (1.0f + std::fabs(want_tiles[i])))
                        << i;
                    ASSERT_EQ(got_rows_tiles[i], got_tiles[i])
                        << "row blocks changed a finished result at " << i;
                }
            }
        }
    }
    select_gemm_kernel(GemmKernel::Best);
}

}  // namespace
}  // namespace veilmark::rt::ops

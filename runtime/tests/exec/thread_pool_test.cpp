#include "runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>

namespace veilmark::rt {
namespace {

TEST(ThreadPool, MapKeepsInputOrder) {
    for (std::size_t threads : {1u, 2u, 5u}) {
        ThreadPool pool(threads);
        auto out = pool.map(200, [](std::size_t i) { return std::to_string(i * 3); });
        ASSERT_EQ(out.size(), 200u);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], std::to_string(i * 3));
    }
}

TEST(ThreadPool, NestedLoopsFinishEvenWithEveryWorkerBusy) {
    ThreadPool pool(3);
    std::atomic<std::size_t> sum{0};
    pool.parallel_for(8, [&](std::size_t i) {
        pool.parallel_for(8, [&](std::size_t j) {
            pool.parallel_for(4, [&](std::size_t k) { sum += i * 100 + j * 10 + k; });
        });
    });
    std::size_t expect = 0;
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 8; ++j)
            for (std::size_t k = 0; k < 4; ++k) expect += i * 100 + j * 10 + k;
    EXPECT_EQ(sum.load(), expect);
}

TEST(ThreadPool, RangesCoverEveryIndexOnce) {
    ThreadPool pool(4);
    std::vector<int> hits(1001, 0);
    pool.parallel_ranges(hits.size(), 7, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) ++hits[i];
    });
    EXPECT_EQ(std::accumulate(hits.begin(), hits.end(), 0), 1001);
    EXPECT_EQ(*std::min_element(hits.begin(), hits.end()), 1);
}

TEST(ThreadPool, ExceptionReachesTheCallerAndPoolStaysUsable) {
    ThreadPool pool(3);
    EXPECT_THROW(pool.parallel_for(50,
                                   [](std::size_t i) {
                                       if (i == 17) throw std::runtime_error("boom");
                                   }),
                 std::runtime_error);
    auto out = pool.map(10, [](std::size_t i) { return i; });
    EXPECT_EQ(out[9], 9u);
}

}  // namespace
}  // namespace veilmark::rt

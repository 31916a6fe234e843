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

Tensor block(std::size_t floats) {
    return *Tensor::uninitialized(DType::Float, {floats});
}

TEST(ThreadPoolStorage, ReusesTheSmallestBlockUpToTwiceTheSize) {
    ThreadPool pool(1);
    const std::size_t small = 20000, large = 50000;  // 80 KB and 200 KB
    Tensor a = block(small), b = block(large);
    const std::byte* small_storage = a.raw_bytes();
    pool.recycle(std::move(a));
    pool.recycle(std::move(b));
    // Another shape of a nearby size takes the smaller block, reshaped to what was asked.
    auto t = pool.reuse(DType::Int32, {2, 9000});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->raw_bytes(), small_storage);
    EXPECT_EQ(t->shape(), (Shape{2, 9000}));
    EXPECT_EQ(t->dtype(), DType::Int32);
    // A block more than twice the request is left for a larger tensor.
    EXPECT_FALSE(pool.reuse(DType::Float, {20000}));
    EXPECT_EQ(pool.cached_bytes(), storage_block_size(large * 4));
    // From the huge-page size on, any larger block will do: it is resident anyway.
    const std::size_t mib = std::size_t{1} << 18;  // floats per MiB
    pool.recycle(block(12 * mib));
    EXPECT_TRUE(pool.reuse(DType::Float, {4 * mib}));
}

TEST(ThreadPoolStorage, TrimKeepsTheSmallestBlocksWithinTheCap) {
    ThreadPool pool(1);
    const std::size_t sizes[] = {300000, 20000, 100000, 40000};
    for (std::size_t n : sizes) pool.recycle(block(n));
    const std::size_t small = storage_block_size(20000 * 4) + storage_block_size(40000 * 4);
    pool.trim_to(small + storage_block_size(100000 * 4) - 1);
    EXPECT_EQ(pool.cached_bytes(), small);
    EXPECT_TRUE(pool.reuse(DType::Float, {40000}));
    EXPECT_FALSE(pool.reuse(DType::Float, {100000}));
    pool.trim();
    EXPECT_EQ(pool.cached_bytes(), 0u);
}

TEST(ThreadPoolStorage, AMissFreesSmallerHugeBlocksInsteadOfKeepingThem) {
    // Kept blocks that cannot hold a larger tensor make way for it; a block under the huge-page
    // size stays, since freeing it would cost a fault for every page made again.
    ThreadPool pool(1);
    const std::size_t mib = std::size_t{1} << 18;  // floats per MiB
    for (std::size_t n : {mib, 4 * mib, 4 * mib, 5 * mib}) pool.recycle(block(n));
    // 7 MiB fits none: the largest block and one of 4 MiB go, which frees enough.
    EXPECT_FALSE(pool.reuse(DType::Float, {7 * mib}));
    EXPECT_EQ(pool.cached_bytes(), (std::size_t{5} << 20));
}

}  // namespace
}  // namespace veilmark::rt

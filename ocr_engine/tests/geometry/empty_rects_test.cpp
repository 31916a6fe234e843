#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "ocr_engine/empty_rects.h"

namespace veilmark::ocr {
namespace {

std::vector<EdgeRect> drain(EmptyRectSearch& search) {
    std::vector<EdgeRect> out;
    for (;;) {
        auto next = search.next_empty_rect();
        EXPECT_TRUE(next.has_value());
        if (!next || !*next) return out;
        out.push_back(**next);
    }
}

TEST(SeparatorScore, WeightStepsAtAspectEightAndThirtyTwo) {
    struct Case {
        EdgeRect r;
        float expected;
    };
    const Case kCases[] = {
        {{0, 0, 100, 40}, std::sqrt(0.5f * 4000.0f)},
        {{0, 0, 70, 10}, std::sqrt(0.5f * 700.0f)},     // 7:1
        {{0, 0, 10, 80}, std::sqrt(1.5f * 800.0f)},     // exactly 8:1 already 1.5
        {{0, 0, 310, 10}, std::sqrt(1.5f * 3100.0f)},   // 31:1
        {{0, 0, 320, 10}, std::sqrt(5.0f * 3200.0f)},   // exactly 32:1 weighs 5
        {{5, 5, 5 + 1024, 6}, std::sqrt(10.0f * 1024.0f)},  // 1024:1 weighs log2 = 10
        // A page-sized area does not wrap in 32 bits.
        {{0, 0, 70000, 70000}, std::sqrt(0.5f * 4.9e9f)},
    };
    for (const Case& c : kCases) {
        EXPECT_FLOAT_EQ(separator_score(c.r), c.expected) << c.r.right << "x" << c.r.bottom;
    }
}

TEST(BinaryMaxHeap, TieOrderMatchesAStandardBinaryHeap) {
    // Items carry an id that the comparison ignores; equal keys come out in the order the
    // array-heap discipline dictates, which std::priority_queue also follows.
    using Item = std::pair<int, int>;  // key, id
    struct Lower {
        bool operator()(const Item& a, const Item& b) const { return a.first < b.first; }
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        BinaryMaxHeap<Item, Lower> heap;
        std::priority_queue<Item, std::vector<Item>, Lower> reference;
        int id = 0;
        for (int op = 0; op < 200; ++op) {
            if (rng() % 3 != 0 || reference.empty()) {
                const Item item{static_cast<int>(rng() % 4), id++};
                heap.push(item);
                reference.push(item);
            } else {
                ASSERT_EQ(heap.pop(), reference.top());
                reference.pop();
            }
        }
        while (!reference.empty()) {
            ASSERT_EQ(heap.pop(), reference.top());
            reference.pop();
        }
        EXPECT_TRUE(heap.empty());
    }
}

TEST(TotalOrderKey, OrdersSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float ordered[] = {-nan, -inf, -1.0f, -0.0f, 0.0f, 1.0f, inf, nan};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_LT(total_order_key(ordered[i]), total_order_key(ordered[i + 1])) << i;
    }
}

TEST(EmptyRectSearch, Searches) {
    struct Case {
        const char* name;
        EdgeRect boundary;
        std::vector<EdgeRect> obstacles;
        std::uint32_t min_width, min_height;
        float threshold;
        std::vector<EdgeRect> expected;
    };
    const Case kCases[] = {
        {"one central obstacle: equal scores in heap order",
         {0, 0, 100, 100}, {{40, 40, 60, 60}}, 1, 1, 0.5f,
         {{0, 0, 100, 40}, {0, 60, 100, 100}, {0, 0, 40, 100}, {60, 0, 100, 100}}},
        {"no obstacles yields the boundary", {0, 0, 30, 20}, {}, 1000, 1000, 0.5f, {{0, 0, 30, 20}}},
        {"zero width boundary", {10, 0, 10, 50}, {}, 0, 0, 0.5f, {}},
        {"zero height boundary", {0, 10, 50, 10}, {{0, 10, 5, 10}}, 0, 0, 0.5f, {}},
        {"zero-width child never queued, even with min_width 0",
         {0, 0, 100, 100}, {{0, 0, 50, 100}}, 0, 0, 0.5f, {{50, 0, 100, 100}}},
        {"child touching an obstacle along an edge does not carry it",
         {0, 0, 100, 100}, {{0, 0, 100, 50}}, 1, 1, 0.5f, {{0, 50, 100, 100}}},
        {"children below the minimum sizes are not queued",
         {0, 0, 100, 100}, {{40, 40, 60, 60}}, 100, 40, 0.5f,
         {{0, 0, 100, 40}, {0, 60, 100, 100}}},
        // The first candidate keeps every obstacle, even one outside the boundary; "above" then
        // overlaps the emitted "left of" by exactly half of their bounding area.
        {"exactly half the bounding area is dropped",
         {0, 0, 100, 100}, {{100, 50, 110, 60}}, 1, 1, 0.5f,
         {{0, 0, 100, 100}, {0, 60, 100, 100}}},
        {"just under the threshold is kept",
         {0, 0, 100, 100}, {{100, 50, 110, 60}}, 1, 1, 0.51f,
         {{0, 0, 100, 100}, {0, 0, 100, 50}, {0, 60, 100, 100}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EmptyRectSearch search(c.boundary, c.obstacles, c.min_width, c.min_height, c.threshold);
        EXPECT_EQ(drain(search), c.expected);
        // Once exhausted it stays exhausted.
        auto again = search.next_empty_rect();
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->has_value());
    }
}

TEST(EmptyRectSearch, MalformedObstacleReportsInsteadOfLooping) {
    // An inverted obstacle (left > right) as NaN boxes could produce: the pivot's own "left of"
    // child still holds it, so splitting would make no progress.
    EmptyRectSearch search({0, 0, 100, 100}, {{60, 0, 40, 100}}, 1, 1, 0.5f);
    auto next = search.next_empty_rect();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), "assertion failed: sr_obstacles.len() < obstacles.len()");
}

}  // namespace
}  // namespace veilmark::ocr

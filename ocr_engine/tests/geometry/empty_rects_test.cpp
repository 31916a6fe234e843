#include "ocr_engine/empty_rects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>
#include <utility>
#include <vector>

namespace veilmark::ocr_engine {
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
        {{0, 0, 70, 10}, std::sqrt(0.5f * 700.0f)},         // 7:1
        {{0, 0, 10, 80}, std::sqrt(1.5f * 800.0f)},         // exactly 8:1 already 1.5
        {{0, 0, 310, 10}, std::sqrt(1.5f * 3100.0f)},       // 31:1
        {{0, 0, 320, 10}, std::sqrt(5.0f * 3200.0f)},       // exactly 32:1 weighs 5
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
         {0, 0, 100, 100},
         {{40, 40, 60, 60}},
         1,
         1,
         0.5f,
         {{0, 0, 100, 40}, {0, 60, 100, 100}, {0, 0, 40, 100}, {60, 0, 100, 100}}},
        {"no obstacles yields the boundary",
         {0, 0, 30, 20},
         {},
         1000,
         1000,
         0.5f,
         {{0, 0, 30, 20}}},
        {"zero width boundary", {10, 0, 10, 50}, {}, 0, 0, 0.5f, {}},
        {"zero height boundary", {0, 10, 50, 10}, {{0, 10, 5, 10}}, 0, 0, 0.5f, {}},
        {"zero-width child never queued, even with min_width 0",
         {0, 0, 100, 100},
         {{0, 0, 50, 100}},
         0,
         0,
         0.5f,
         {{50, 0, 100, 100}}},
        {"child touching an obstacle along an edge does not carry it",
         {0, 0, 100, 100},
         {{0, 0, 100, 50}},
         1,
         1,
         0.5f,
         {{0, 50, 100, 100}}},
        {"children below the minimum sizes are not queued",
         {0, 0, 100, 100},
         {{40, 40, 60, 60}},
         100,
         40,
         0.5f,
         {{0, 0, 100, 40}, {0, 60, 100, 100}}},
        // The first candidate keeps every obstacle, even one outside the boundary; "above" then
        // overlaps the emitted "left of" by exactly half of their bounding area.
        {"exactly half the bounding area is dropped",
         {0, 0, 100, 100},
         {{100, 50, 110, 60}},
         1,
         1,
         0.5f,
         {{0, 0, 100, 100}, {0, 60, 100, 100}}},
        {"just under the threshold is kept",
         {0, 0, 100, 100},
         {{100, 50, 110, 60}},
         1,
         1,
         0.51f,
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

// The search written out plainly: a standard binary-heap queue and the full intersection test
// for every child.
std::vector<EdgeRect> reference_search(const EdgeRect& boundary,
                                       const std::vector<EdgeRect>& obstacles, std::uint32_t min_w,
                                       std::uint32_t min_h, float threshold, std::size_t limit) {
    struct Cand {
        EdgeRect r;
        std::vector<EdgeRect> obs;
        float score;
    };
    struct Lower {
        bool operator()(const Cand& a, const Cand& b) const {
            return total_order_key(a.score) < total_order_key(b.score);
        }
    };
    const auto hits = [](const EdgeRect& o, const EdgeRect& r) {
        const std::int64_t dx = std::min<std::int64_t>(std::max(o.left, o.right), r.right) -
                                std::max<std::int64_t>(std::min(o.left, o.right), r.left);
        const std::int64_t dy = std::min<std::int64_t>(std::max(o.top, o.bottom), r.bottom) -
                                std::max<std::int64_t>(std::min(o.top, o.bottom), r.top);
        return dx > 0 && dy > 0;
    };
    std::priority_queue<Cand, std::vector<Cand>, Lower> q;
    if (boundary.non_empty()) q.push({boundary, obstacles, separator_score(boundary)});
    std::vector<EdgeRect> out;
    while (!q.empty() && out.size() < limit) {
        Cand c = q.top();
        q.pop();
        if (c.obs.empty()) {
            bool dropped = false;
            for (const EdgeRect& e : out) {
                const std::int64_t iw = std::max<std::int64_t>(
                    0, std::min(c.r.right, e.right) - std::max(c.r.left, e.left));
                const std::int64_t ih = std::max<std::int64_t>(
                    0, std::min(c.r.bottom, e.bottom) - std::max(c.r.top, e.top));
                const std::int64_t bw = std::max(c.r.right, e.right) - std::min(c.r.left, e.left);
                const std::int64_t bh = std::max(c.r.bottom, e.bottom) - std::min(c.r.top, e.top);
                if (static_cast<float>(iw * ih) / static_cast<float>(bw * bh) >= threshold)
                    dropped = true;
            }
            if (!dropped) out.push_back(c.r);
            continue;
        }
        const EdgeRect p = c.obs[c.obs.size() / 2];
        const EdgeRect b = c.r;
        for (const EdgeRect& child :
             {EdgeRect{b.left, b.top, b.right, p.top}, EdgeRect{b.left, b.top, p.left, b.bottom},
              EdgeRect{b.left, p.bottom, b.right, b.bottom},
              EdgeRect{p.right, b.top, b.right, b.bottom}}) {
            if (child.width() <= 0 || child.height() <= 0 || child.width() < min_w ||
                child.height() < min_h) {
                continue;
            }
            std::vector<EdgeRect> inside;
            for (const EdgeRect& o : c.obs) {
                if (hits(o, child)) inside.push_back(o);
            }
            q.push({child, std::move(inside), separator_score(child)});
        }
    }
    return out;
}

TEST(EmptyRectSearch, AgreesWithThePlainSearch) {
    std::mt19937 rng(3);
    for (int round = 0; round < 40; ++round) {
        const EdgeRect boundary{0, 0, 300 + static_cast<int>(rng() % 300),
                                200 + static_cast<int>(rng() % 200)};
        std::vector<EdgeRect> obstacles;
        const int n = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            // Some obstacles stick out of the boundary, some are degenerate.
            const int x = static_cast<int>(rng() % 620) - 10;
            const int y = static_cast<int>(rng() % 420) - 10;
            obstacles.push_back(
                {x, y, x + static_cast<int>(rng() % 50), y + static_cast<int>(rng() % 20)});
        }
        const std::uint32_t min_w = rng() % 20;
        const std::uint32_t min_h = rng() % 20;
        const float threshold = round % 3 == 0 ? 0.25f : 0.5f;
        EmptyRectSearch search(boundary, obstacles, min_w, min_h, threshold);
        std::vector<EdgeRect> got;
        while (got.size() < 80) {
            auto next = search.next_empty_rect();
            ASSERT_TRUE(next.has_value());
            if (!*next) break;
            got.push_back(**next);
        }
        EXPECT_EQ(got, reference_search(boundary, obstacles, min_w, min_h, threshold, 80))
            << "round " << round;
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
}  // namespace veilmark::ocr_engine

/*
 * Checks the search for large empty rectangles between obstacles, together with the score, sort
 * key and heap that decide its order. Fixed cases pin down sizes, overlaps and ties. Random
 * layouts, tile grids and benchmark pages are then run through both EmptyRectSearch and
 * plain_search, a direct version that copies obstacle lists. The two must agree on the rectangles,
 * their order and whether the search failed, since a different order among equal scores changes
 * which later rectangles are dropped as overlapping.
 */
#include "ocr_engine/empty_rects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "bench/layout/dense_pages.h"
#include "ocr_engine/layout_analysis.h"

namespace veilmark::ocr_engine {
namespace {

// Collects results until the search has no more. An error is recorded as a test failure and also
// ends the loop, so a broken search cannot spin here.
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
    // The score is sqrt(weight x area), the same for tall and wide shapes. A 10 x 80 strip is 8:1
    // and scores sqrt(1.5 x 800), about 34.6, while 70 x 10 just misses the step and scores
    // sqrt(0.5 x 700), about 18.7.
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

TEST(SeparatorScore, EqualsTheFormulaAtEveryAspect) {
    // The score skips the logarithm away from the weight steps; it must not change a single bit.
    const auto formula = [](std::int64_t w, std::int64_t h) {
        // A square gives 0, and the absolute value makes h:w and w:h weigh the same.
        const float a = std::fabs(std::log2(static_cast<float>(h) / static_cast<float>(w)));
        // The steps sit at log2(8) = 3 and log2(32) = 5; from there on the logarithm itself is the
        // weight.
        const float weight = a < 3.0f ? 0.5f : (a < 5.0f ? 1.5f : a);
        return std::sqrt(weight * static_cast<float>(static_cast<std::uint64_t>(w) *
                                                     static_cast<std::uint64_t>(h)));
    };
    std::vector<std::int64_t> sides;
    // All pairs of sides up to 600 include many exact 8:1 and 32:1 shapes and their closest
    // neighbours, where rounding could pick the wrong weight. The larger sides add extreme
    // aspects, up to the largest 32-bit width.
    for (std::int64_t v = 1; v <= 600; ++v) sides.push_back(v);
    for (const std::int64_t v : {1000, 4095, 4096, 4097, 65535, 1 << 20, 2147483647}) {
        sides.push_back(v);
    }
    for (const std::int64_t w : sides) {
        for (const std::int64_t h : sides) {
            const EdgeRect r{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
            // Keys are compared exactly, because EXPECT_FLOAT_EQ would let results a few units in
            // the last place apart pass.
            ASSERT_EQ(total_order_key(separator_score(r)), total_order_key(formula(w, h)))
                << w << "x" << h;
        }
    }
}

TEST(KeyedMaxHeap, TieOrderMatchesAStandardBinaryHeap) {
    // Values are ids that the order ignores; equal keys come out in the order the array-heap
    // discipline dictates, which std::priority_queue also follows.
    using Item = std::pair<int, std::uint32_t>;  // key, id
    // Looks at the key alone. Comparing whole pairs would order ties by id and hide the heap's own
    // tie order.
    struct Lower {
        bool operator()(const Item& a, const Item& b) const { return a.first < b.first; }
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        KeyedMaxHeap heap;
        std::priority_queue<Item, std::vector<Item>, Lower> reference;
        std::uint32_t id = 0;
        for (int op = 0; op < 200; ++op) {
            // About two operations in three are pushes, so the heap grows over a round, and with
            // four possible keys it holds many ties.
            if (rng() % 3 != 0 || reference.empty()) {
                const int key = static_cast<int>(rng() % 4);
                heap.push(key, id);
                reference.push({key, id++});
            } else {
                ASSERT_EQ(heap.top_value(), reference.top().second);
                ASSERT_EQ(heap.pop(), reference.top().second);
                reference.pop();
            }
        }
        // Emptying both heaps checks the order of what the mixed operations left behind.
        while (!reference.empty()) {
            ASSERT_EQ(heap.pop(), reference.top().second);
            reference.pop();
        }
        EXPECT_TRUE(heap.empty());
    }
}

TEST(TotalOrderKey, OrdersSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Ordinary float comparison treats -0 and 0 as equal and leaves NaN unordered. The key must
    // separate them all, with a negative NaN below everything and a positive one above.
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
    // In the first case the four pieces are 100 x 40 or 40 x 100 and score sqrt(0.5 x 4000), about
    // 44.7. Ties come out as above, below, left, right, which is what a binary heap gives when
    // they are pushed as above, left, below, right.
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

// The search written out plainly: every candidate carries its own obstacle list, filtered from
// its parent's with the full intersection test, in a standard binary-heap queue. The optimised
// search must give exactly its output, including the order among equal scores.
struct PlainOutcome {
    std::vector<EdgeRect> separators;
    bool failed = false;  // a child kept all of its parent's obstacles
    // Equality covers both members, so two failed runs must also have found the same separators,
    // in the same order, before failing.
    friend bool operator==(const PlainOutcome&, const PlainOutcome&) = default;
};

// Best-first search: the highest-scoring candidate is taken next. One without obstacles becomes a
// separator unless it overlaps an earlier one too much; otherwise it is split around one of its
// obstacles into up to four smaller candidates. It ends when the queue is empty, limit separators
// are found or a split makes no progress.
PlainOutcome plain_search(const EdgeRect& boundary, const std::vector<EdgeRect>& obstacles,
                          std::uint32_t min_w, std::uint32_t min_h, float threshold,
                          std::size_t limit) {
    struct Cand {
        EdgeRect r;
        std::vector<EdgeRect> obs;
    };
    // Keys with the candidates' positions: the heap moves the pairs exactly as it would move the
    // candidates, since its comparisons see the keys only.
    using Entry = std::pair<std::int32_t, std::size_t>;
    struct Lower {
        bool operator()(const Entry& a, const Entry& b) const { return a.first < b.first; }
    };
    // Sorting the obstacle's sides first makes an inverted one count as the area it spans.
    // Rectangles that merely share an edge give a difference of 0 and do not hit. The 64-bit
    // differences cannot wrap.
    const auto hits = [](const EdgeRect& o, const EdgeRect& r) {
        const std::int64_t dx = std::min<std::int64_t>(std::max(o.left, o.right), r.right) -
                                std::max<std::int64_t>(std::min(o.left, o.right), r.left);
        const std::int64_t dy = std::min<std::int64_t>(std::max(o.top, o.bottom), r.bottom) -
                                std::max<std::int64_t>(std::min(o.top, o.bottom), r.top);
        return dx > 0 && dy > 0;
    };
    const auto area = [](std::int64_t a, std::int64_t b) {
        return static_cast<float>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
    };
    std::vector<Cand> cands;
    std::priority_queue<Entry, std::vector<Entry>, Lower> q;
    // The boundary goes in with all obstacles and without a minimum size check, so an
    // obstacle-free boundary is returned even when it is smaller than the minimum.
    if (boundary.non_empty()) {
        cands.push_back({boundary, obstacles});
        q.push({total_order_key(separator_score(boundary)), 0});
    }
    PlainOutcome out;
    while (!q.empty() && out.separators.size() < limit) {
        // The candidate is moved out because the push_back calls below may reallocate cands, which
        // would leave a reference dangling. Its slot is not read again, as an index is queued
        // once.
        Cand c = std::move(cands[q.top().second]);
        q.pop();
        if (c.obs.empty()) {
            bool dropped = false;
            for (const EdgeRect& e : out.separators) {
                // Clamping at 0 matters: for rectangles apart in both directions, two negative
                // sides would multiply to a positive area.
                const std::int64_t iw = std::max<std::int64_t>(
                    0, std::min<std::int64_t>(c.r.right, e.right) - std::max(c.r.left, e.left));
                const std::int64_t ih = std::max<std::int64_t>(
                    0, std::min<std::int64_t>(c.r.bottom, e.bottom) - std::max(c.r.top, e.top));
                const std::int64_t bw =
                    std::max<std::int64_t>(c.r.right, e.right) - std::min(c.r.left, e.left);
                const std::int64_t bh =
                    std::max<std::int64_t>(c.r.bottom, e.bottom) - std::min(c.r.top, e.top);
                // The overlap is measured against the box around both rectangles. A 100 x 50 piece
                // inside a 100 x 100 separator gives 5000 / 10000 = 0.5, which is dropped at
                // threshold 0.5 and kept at 0.51.
                if (area(iw, ih) / area(bw, bh) >= threshold) dropped = true;
            }
            if (!dropped) out.separators.push_back(c.r);
            continue;
        }
        // The pivot is the middle of the list, so the order of the obstacles affects which splits
        // are made.
        const EdgeRect p = c.obs[c.obs.size() / 2];
        const EdgeRect b = c.r;
        // The pieces run the full width or height of the candidate and so overlap at the corners.
        // Their order, above, left, below, right, must stay as it is because it decides how ties
        // leave the queue.
        for (const EdgeRect& child :
             {EdgeRect{b.left, b.top, b.right, p.top}, EdgeRect{b.left, b.top, p.left, b.bottom},
              EdgeRect{b.left, p.bottom, b.right, b.bottom},
              EdgeRect{p.right, b.top, b.right, b.bottom}}) {
            // The test for a positive size stands on its own, since a minimum of 0 would let empty
            // pieces through.
            if (child.width() <= 0 || child.height() <= 0 || child.width() < min_w ||
                child.height() < min_h) {
                continue;
            }
            std::vector<EdgeRect> inside;
            // Filtering keeps the parent's order, which the choice of the next pivot relies on.
            for (const EdgeRect& o : c.obs) {
                if (hits(o, child)) inside.push_back(o);
            }
            // A well-formed pivot does not hit the pieces cut along its own sides, so each list is
            // shorter than its parent's and splitting must end. A list that did not shrink means
            // an inverted obstacle, and going on could repeat the same split forever.
            if (inside.size() == c.obs.size()) {
                out.failed = true;
                return out;
            }
            cands.push_back({child, std::move(inside)});
            q.push({total_order_key(separator_score(child)), cands.size() - 1});
        }
    }
    return out;
}

// Puts the real search's results into the same form as plain_search's. The limit is checked before
// asking for more, as in the plain loop, so neither side reports a failure that would come after
// the last wanted separator.
PlainOutcome run_search(const EdgeRect& boundary, const std::vector<EdgeRect>& obstacles,
                        std::uint32_t min_w, std::uint32_t min_h, float threshold,
                        std::size_t limit) {
    EmptyRectSearch search(boundary, obstacles, min_w, min_h, threshold);
    PlainOutcome out;
    while (out.separators.size() < limit) {
        auto next = search.next_empty_rect();
        if (!next) {
            out.failed = true;
            break;
        }
        if (!*next) break;
        out.separators.push_back(**next);
    }
    return out;
}

TEST(EmptyRectSearch, AgreesWithThePlainSearch) {
    // The overlap share lies between 0 and 1. At 1.5 or NaN nothing is dropped, while at 0 or -1
    // everything after the first separator is.
    const float kThresholds[] = {0.5f, 0.25f, 0.9f,  1.0f,
                                 1.5f, 0.0f,  -1.0f, std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        const EdgeRect boundary{0, 0, 300 + static_cast<int>(rng() % 300),
                                200 + static_cast<int>(rng() % 200)};
        // On a coarse grid many rectangles tie in score, which is where the queue's exact order
        // shows; off it, few do.
        const int snap = round % 3 == 0 ? 10 : 1;
        std::vector<EdgeRect> obstacles;
        const int n = static_cast<int>(rng() % 80);
        for (int i = 0; i < n; ++i) {
            // Some obstacles stick out of the boundary, some are degenerate.
            const int x = (static_cast<int>(rng() % 620) - 10) / snap * snap;
            // Dividing and multiplying by snap truncates towards zero onto the grid: with snap 10,
            // 37 becomes 30 and -7 becomes 0.
            const int y = (static_cast<int>(rng() % 420) - 10) / snap * snap;
            // Sizes may come out as 0, which gives obstacles without area that can still be chosen
            // as a pivot.
            obstacles.push_back({x, y, x + static_cast<int>(rng() % 50) / snap * snap,
                                 y + static_cast<int>(rng() % 20) / snap * snap});
        }
        // Now and then an inverted one, as NaN boxes could produce.
        if (round % 17 == 0 && n > 0) {
            // Swapping the sides may make the search fail part of the way through; both versions
            // must then fail after the same separators. An obstacle of zero width is unchanged by
            // the swap.
            EdgeRect& o = obstacles[rng() % obstacles.size()];
            std::swap(o.left, o.right);
        }
        const std::uint32_t min_w = rng() % 40;
        const std::uint32_t min_h = rng() % 30;
        // Every fourth round draws one of the unusual thresholds; the others use 0.5.
        const float threshold = round % 4 == 0 ? kThresholds[rng() % std::size(kThresholds)] : 0.5f;
        EXPECT_EQ(run_search(boundary, obstacles, min_w, min_h, threshold, 80),
                  plain_search(boundary, obstacles, min_w, min_h, threshold, 80))
            << "round " << round;
    }
}

TEST(EmptyRectSearch, AgreesWithThePlainSearchAroundHolesOfTheMinimumSize) {
    // Tiles that touch along their edges, with a few left out: the holes are a whole number of
    // tiles, and the minimum sizes fall on a hole's size, one pixel short of it or one over, so
    // that an off-by-one in deciding where an empty rectangle can still fit shows.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        const int tile_w = 4 + static_cast<int>(rng() % 9);
        const int tile_h = 4 + static_cast<int>(rng() % 9);
        const int columns = 6 + static_cast<int>(rng() % 10);
        const int rows = 6 + static_cast<int>(rng() % 10);
        std::vector<EdgeRect> obstacles;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // About one tile in six is left out, and neighbouring gaps join into larger holes.
                if (rng() % 6 == 0) continue;
                obstacles.push_back({c * tile_w, r * tile_h, (c + 1) * tile_w, (r + 1) * tile_h});
            }
        }
        if (obstacles.empty()) continue;
        const auto near = [&](int tile) {
            // Gives one to three tiles, less one, exact or plus one: a tile of 8 taken twice
            // yields 15, 16 or 17.
            return static_cast<std::uint32_t>(tile * (1 + static_cast<int>(rng() % 3)) - 1 +
                                              static_cast<int>(rng() % 3));
        };
        const std::uint32_t min_w = near(tile_w);
        const std::uint32_t min_h = near(tile_h);
        // The boundary matches the grid exactly, so the gaps between tiles are the only empty
        // space.
        const EdgeRect boundary{0, 0, columns * tile_w, rows * tile_h};
        EXPECT_EQ(run_search(boundary, obstacles, min_w, min_h, 0.5f, 80),
                  plain_search(boundary, obstacles, min_w, min_h, 0.5f, 80))
            << "round " << round;
    }
}

TEST(EmptyRectSearch, AgreesWithThePlainSearchOnTheBenchmarkPages) {
    for (int page = 0; page < bench_pages::kPageCount; ++page) {
        const SeparatorParams p =
            separator_params(bench_pages::dense_page(static_cast<bench_pages::Page>(page)));
        const PlainOutcome plain = plain_search(p.boundary, p.obstacles, p.min_width, p.min_height,
                                                kSeparatorOverlapThreshold, kMaxSeparators);
        // Guards against a page on which both searches would agree merely by finding nothing.
        ASSERT_FALSE(plain.separators.empty()) << "page " << page;
        EXPECT_EQ(run_search(p.boundary, p.obstacles, p.min_width, p.min_height,
                             kSeparatorOverlapThreshold, kMaxSeparators),
                  plain)
            << "page " << page;
    }
}

TEST(EmptyRectSearch, MalformedObstacleReportsInsteadOfLooping) {
    // An inverted obstacle (left > right) as NaN boxes could produce: the pivot's own "left of"
    // child still holds it, so splitting would make no progress.
    EmptyRectSearch search({0, 0, 100, 100}, {{60, 0, 40, 100}}, 1, 1, 0.5f);
    // The obstacle counts as x 40 to 60, but the piece left of it is cut at its left value, 60,
    // and so still contains it. That piece keeps 1 of 1 obstacles, which must come back as an
    // error, not as an empty result that looks like a finished search.
    auto next = search.next_empty_rect();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), "assertion failed: sr_obstacles.len() < obstacles.len()");
}

}  // namespace
}  // namespace veilmark::ocr_engine

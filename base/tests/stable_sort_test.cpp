#include "base/stable_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace veilmark {
namespace {

struct Item {
    int key;
    int order;  // input position, to see stability
};

TEST(StableSort, KeepsInputOrderOfEqualKeysAtEverySize) {
    std::mt19937 rng(7);
    for (int n : {0, 1, 2, 19, 20, 21, 100, 1000}) {
        std::vector<Item> items;
        for (int i = 0; i < n; ++i) items.push_back({static_cast<int>(rng() % 7), i});
        stable_sort_by(items, [](const Item& a, const Item& b) { return a.key < b.key; });
        for (int i = 1; i < n; ++i) {
            ASSERT_TRUE(items[i - 1].key < items[i].key ||
                        (items[i - 1].key == items[i].key && items[i - 1].order < items[i].order))
                << "n=" << n << " at " << i;
        }
    }
}

TEST(StableSort, NonTransitiveComparatorStillReturnsEveryElementOnce) {
    // Tops step down by at most the row tolerance while lefts run the other way, so the
    // comparator contradicts itself along the chain.
    for (int n : {3, 20, 21, 500}) {
        std::vector<Item> items;
        for (int i = 0; i < n; ++i) items.push_back({i * 6, i});
        auto before = [](const Item& a, const Item& b) {
            const int dt = a.key - b.key;
            if (dt > 6 || dt < -6) return a.key < b.key;
            return -a.order < -b.order;
        };
        stable_sort_by(items, before);
        std::vector<int> seen;
        for (const Item& it : items) seen.push_back(it.order);
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);
    }
}

}  // namespace
}  // namespace veilmark

#pragma once
// The program's stable sort. Some of its comparators are not transitive (reading order treats
// tops within a few pixels as one row), and with such a comparator std::sort and
// std::stable_sort are undefined. This sort only ever moves elements it holds, so whatever the
// comparator answers it finishes and returns every element exactly once; for a strict weak
// order it gives the ordinary stable order.

#include <cstddef>
#include <utility>
#include <vector>

namespace veilmark {

namespace detail {

template <typename T, typename Before>
void insertion_sort(T* first, std::size_t n, Before& before) {
    for (std::size_t i = 1; i < n; ++i) {
        T item = std::move(first[i]);
        std::size_t j = i;
        // An element moves left only past elements it strictly comes before: equal ones keep
        // their input order.
        while (j > 0 && before(item, first[j - 1])) {
            first[j] = std::move(first[j - 1]);
            --j;
        }
        first[j] = std::move(item);
    }
}

template <typename T, typename Before>
void merge_sort(T* first, std::size_t n, T* scratch, Before& before) {
    if (n <= 20) {
        insertion_sort(first, n, before);
        return;
    }
    const std::size_t half = n / 2;
    merge_sort(first, half, scratch, before);
    merge_sort(first + half, n - half, scratch, before);
    for (std::size_t i = 0; i < n; ++i) scratch[i] = std::move(first[i]);
    std::size_t a = 0, b = half, out = 0;
    while (a < half && b < n) {
        // Take from the right run only when it strictly comes first: stability.
        if (before(scratch[b], scratch[a])) {
            first[out++] = std::move(scratch[b++]);
        } else {
            first[out++] = std::move(scratch[a++]);
        }
    }
    while (a < half) first[out++] = std::move(scratch[a++]);
    while (b < n) first[out++] = std::move(scratch[b++]);
}

}  // namespace detail

// Sorts `items` in place; `before(a, b)` is true when a must come before b.
template <typename T, typename Before>
void stable_sort_by(std::vector<T>& items, Before before) {
    const std::size_t n = items.size();
    if (n < 2) return;
    if (n <= 20) {
        detail::insertion_sort(items.data(), n, before);
        return;
    }
    std::vector<T> scratch(n);
    detail::merge_sort(items.data(), n, scratch.data(), before);
}

}  // namespace veilmark

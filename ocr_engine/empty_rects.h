#pragma once
// Best-first search for large empty rectangles among word rectangles: the column and block
// separators of layout analysis.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// A binary max-heap in an array. The search has no secondary key, so among equal priorities the
// order of this exact heap discipline decides which candidate comes out first: push appends and
// sifts up while strictly greater than the parent; pop moves the last element to the root, sinks
// it to a leaf along the greater child (the right one on a tie), then sifts it up.
// `Less(a, b)` is a strict "a has lower priority than b".
template <typename T, typename Less>
class BinaryMaxHeap {
  public:
    explicit BinaryMaxHeap(Less less = Less{}) : less_(std::move(less)) {}

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

    void push(T item) {
        items_.push_back(std::move(item));
        sift_up(items_.size() - 1);
    }

    // Precondition: not empty.
    T pop() {
        std::swap(items_.front(), items_.back());
        T top = std::move(items_.back());
        items_.pop_back();
        if (!items_.empty()) sink_to_leaf_then_sift_up();
        return top;
    }

  private:
    void sift_up(std::size_t hole) {
        T item = std::move(items_[hole]);
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!less_(items_[parent], item)) break;
            items_[hole] = std::move(items_[parent]);
            hole = parent;
        }
        items_[hole] = std::move(item);
    }

    void sink_to_leaf_then_sift_up() {
        const std::size_t end = items_.size();
        T item = std::move(items_[0]);
        std::size_t hole = 0;
        std::size_t child = 1;
        while (child + 1 < end) {
            // The right child wins unless the left one is strictly greater.
            if (!less_(items_[child + 1], items_[child])) ++child;
            items_[hole] = std::move(items_[child]);
            hole = child;
            child = 2 * hole + 1;
        }
        if (child + 1 == end) {
            items_[hole] = std::move(items_[child]);
            hole = child;
        }
        items_[hole] = std::move(item);
        sift_up(hole);
    }

    std::vector<T> items_;
    Less less_;
};

// IEEE-754 total order as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < NaN.
inline std::int32_t total_order_key(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Priority of a rectangle: sqrt(weight x area) in single precision, where the weight is 0.5 for
// sides within a factor 8 of each other, 1.5 up to a factor 32 and the aspect's |log2| beyond,
// so long thin gutters rank above compact blank areas of the same size.
float separator_score(const EdgeRect& r);

// One candidate: a rectangle still to be examined and the obstacles that intersect it, as
// positions into the search's obstacle list, in the order of its parent's list (for the first
// candidate, the caller's order).
struct SearchCandidate {
    EdgeRect bounds;
    std::vector<std::uint32_t> obstacles;
    float score = 0.0f;
    // Set for split children: every listed obstacle intersects `bounds`. (The first candidate
    // holds the caller's whole list, which need not.)
    bool obstacles_intersect = false;
};

class EmptyRectSearch {
  public:
    // A boundary that is empty (left >= right or top >= bottom) yields nothing. The boundary is
    // queued whatever its size; the minimum sizes apply to split children only.
    EmptyRectSearch(const EdgeRect& boundary, std::vector<EdgeRect> obstacles,
                    std::uint32_t min_width, std::uint32_t min_height, float overlap_threshold);

    // The next separator, none once the queue is exhausted, or an error text when an obstacle
    // is malformed so that splitting would not make progress.
    std::expected<std::optional<EdgeRect>, std::string> next_empty_rect();

    const std::vector<EdgeRect>& emitted() const { return emitted_; }

  private:
    // The heap orders small entries; the candidates stay in `slots_`, whose lists are reused
    // once their candidate is done, so the queue's churn costs few allocations.
    struct QueueEntry {
        std::int32_t key;  // total_order_key of the score
        std::uint32_t slot;
    };
    struct LowerKey {
        bool operator()(const QueueEntry& a, const QueueEntry& b) const { return a.key < b.key; }
    };

    std::uint32_t acquire_slot(std::size_t list_size);
    bool overlaps_emitted(const EdgeRect& r) const;

    BinaryMaxHeap<QueueEntry, LowerKey> queue_;
    std::vector<SearchCandidate> slots_;
    std::vector<std::uint32_t> free_slots_;
    std::vector<EdgeRect> obstacles_;   // as given: the pivot cuts use these values
    std::vector<EdgeRect> normalised_;  // smallest x and y first: the intersection tests use these
    std::uint32_t min_width_;
    std::uint32_t min_height_;
    float overlap_threshold_;
    std::vector<EdgeRect> emitted_;
};

}  // namespace veilmark::ocr_engine

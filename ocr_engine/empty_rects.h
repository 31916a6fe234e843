#pragma once
// Best-first search for large empty rectangles among word rectangles: the column and block
// separators of layout analysis.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// A binary max-heap of (key, value) pairs in an array, ordered by key alone. The search has no
// secondary key, so among equal keys the order of this exact heap discipline decides which value
// comes out first: push appends and sifts up while strictly greater than the parent; pop moves the
// last element to the root, sinks it to a leaf along the greater child (the right one on a tie),
// then sifts it up. A pair is 8 bytes, so the two children the sink compares share a cache line
// and the one it moves up comes with them.
class KeyedMaxHeap {
  public:
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    // Precondition: not empty.
    std::int32_t top_key() const { return items_.front().key; }
    std::uint32_t top_value() const { return items_.front().value; }

    void push(std::int32_t key, std::uint32_t value) {
        items_.push_back({key, value});
        sift_up(items_.size() - 1, {key, value});
    }

    // The value of the greatest key. Precondition: not empty.
    std::uint32_t pop() {
        const std::uint32_t top = items_.front().value;
        const Item last = items_.back();
        items_.pop_back();
        if (!items_.empty()) sink_to_leaf_then_sift_up(last);
        return top;
    }

  private:
    struct Item {
        std::int32_t key;
        std::uint32_t value;
    };

    void sift_up(std::size_t hole, Item item) {
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!(items_[parent].key < item.key)) break;
            items_[hole] = items_[parent];
            hole = parent;
        }
        items_[hole] = item;
    }

    // `item` is the former last element, now at the root.
    void sink_to_leaf_then_sift_up(Item item) {
        const std::size_t end = items_.size();
        Item* items = items_.data();
        std::size_t hole = 0;
        std::size_t child = 1;
        while (child + 1 < end) {
            // The heap outgrows the caches: fetch the pairs two levels down, which lie side by
            // side whichever way the path turns.
            if (4 * child + 3 < end) __builtin_prefetch(items + 4 * child + 3);
            // The right child wins unless the left one is strictly greater. (An addition, not a
            // branch: the outcome is a coin toss that the branch predictor would mostly miss.)
            child += items[child + 1].key < items[child].key ? 0 : 1;
            items[hole] = items[child];
            hole = child;
            child = 2 * hole + 1;
        }
        if (child + 1 == end) {
            items[hole] = items[child];
            hole = child;
        }
        sift_up(hole, item);
    }

    std::vector<Item> items_;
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

class EmptyRectSearch {
  public:
    // A boundary that is empty (left >= right or top >= bottom) yields nothing. The boundary is
    // queued whatever its size; the minimum sizes apply to split children only.
    EmptyRectSearch(const EdgeRect& boundary, std::vector<EdgeRect> obstacles,
                    std::uint32_t min_width, std::uint32_t min_height, float overlap_threshold);
    EmptyRectSearch(EmptyRectSearch&&) noexcept;
    EmptyRectSearch& operator=(EmptyRectSearch&&) noexcept;
    ~EmptyRectSearch();

    // The next separator, none once the queue is exhausted, or an error text when an obstacle
    // is malformed so that splitting would not make progress.
    std::expected<std::optional<EdgeRect>, std::string> next_empty_rect();

    const std::vector<EdgeRect>& emitted() const { return emitted_; }

  private:
    // The separators follow from the queue's exact order, but only through the candidates that
    // can still lead to an empty rectangle. The search first runs over those alone, as long as
    // the order among equal scores provably cannot change its result, and otherwise (or with a
    // malformed obstacle) switches to the full queue below, replaying what it already returned.
    struct LiveSearch;
    std::unique_ptr<LiveSearch> live_;
    void start_full_search();
    std::expected<std::optional<EdgeRect>, std::string> next_of_full_search();

    // A queued child is only its parent and the side of the parent's pivot it lies on: its
    // rectangle follows from the parent's and the pivot, and its obstacle list (the parent's
    // obstacles that intersect it, in the parent's order) is filtered when it leaves the queue.
    // Most children of a search that stops after enough separators never do, and they then cost
    // a heap entry and no filtering. The queue's keys are total_order_key of the scores, its
    // values parent record * 4 + side, or kFirst.
    // (Block positions stay below 2^30: a search would need 128 GiB of blocks to reach that.)
    static constexpr std::uint32_t kFirst = 0xFFFFFFFF;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;  // no block, no record

    // A split candidate's record: its bounds, its pivot's position, how many of its children are
    // still queued, and its obstacle list, in a chain of blocks of two cache lines (one block
    // for most records). A record is freed when its last child leaves the queue; freed blocks are
    // reused, so the search holds about one record per split candidate with queued children.
    struct alignas(128) Block {
        std::uint32_t words[32];
    };
    std::uint32_t new_record(const EdgeRect& bounds, std::uint32_t pivot);
    void child_done(std::uint32_t record);
    EdgeRect child_bounds(std::uint32_t record, std::uint32_t side) const;
    // Fills `found_` with the list of the child `entry` names and returns its bounds.
    EdgeRect take_list(std::uint32_t entry);
    bool overlaps_emitted(const EdgeRect& r) const;

    KeyedMaxHeap queue_;
    std::uint32_t* block(std::uint32_t b) { return blocks_[b].words; }
    const std::uint32_t* block(std::uint32_t b) const { return blocks_[b].words; }
    std::vector<Block> blocks_;
    std::vector<std::uint32_t> free_blocks_;
    std::uint32_t first_record_ = kNone;  // its list may hold obstacles outside its bounds
    EdgeRect boundary_;
    std::vector<EdgeRect> obstacles_;   // as given: the pivot cuts use these values
    std::vector<EdgeRect> normalised_;  // smallest x and y first: the intersection tests use these
    // Only an obstacle with left > right or top > bottom can leave a child with all of its
    // parent's obstacles; with one present, children are counted when they are queued.
    bool check_progress_ = false;
    std::vector<std::uint32_t> found_;  // the list of the candidate being examined
    std::uint32_t min_width_;
    std::uint32_t min_height_;
    float overlap_threshold_;
    std::vector<EdgeRect> emitted_;
};

}  // namespace veilmark::ocr_engine

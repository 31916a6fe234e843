#include "ocr_engine/empty_rects.h"

#include <algorithm>
#include <cmath>

namespace veilmark::ocr_engine {

namespace {

// Positive overlap in both axes, with the obstacle's coordinates already ordered smallest first:
// touching along an edge or at a corner is not intersecting.
bool intersects(const EdgeRect& o, const EdgeRect& r) {
    const std::int64_t dx = std::int64_t{std::min(o.right, r.right)} - std::max(o.left, r.left);
    const std::int64_t dy = std::int64_t{std::min(o.bottom, r.bottom)} - std::max(o.top, r.top);
    return dx > 0 && dy > 0;
}

EdgeRect normalised(const EdgeRect& o) {
    return {std::min(o.left, o.right), std::min(o.top, o.bottom), std::max(o.left, o.right),
            std::max(o.top, o.bottom)};
}

}  // namespace

float separator_score(const EdgeRect& r) {
    const std::int64_t w = r.width();
    const std::int64_t h = r.height();
    const float aspect = static_cast<float>(h) / static_cast<float>(w);
    // Most rectangles are far from the weight steps, where the logarithm cannot matter: log2 of
    // 0.13 and of 7.9 are -2.94 and 2.98, well inside (-3, 3) however the last bit rounds.
    const float a = aspect > 0.13f && aspect < 7.9f ? 0.0f : std::fabs(std::log2(aspect));
    float weight;
    if (a < 3.0f) {
        weight = 0.5f;
    } else if (a < 5.0f) {
        weight = 1.5f;
    } else {
        weight = a;
    }
    // Unsigned 64 bits hold the area of any pair of int32 extents.
    const float area =
        static_cast<float>(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h));
    return std::sqrt(weight * area);
}

namespace {

// A record's first block: the header, then the start of the list; later blocks hold a link and
// list entries only.
enum RecordWord : std::uint32_t {
    kLeft,
    kTop,
    kRight,
    kBottom,
    kPivot,
    kPending,
    kSize,
    kNext,
    kFirstEntries,
};
constexpr std::uint32_t kBlockWords = 32;
constexpr std::uint32_t kEntriesInFirst = kBlockWords - kFirstEntries;
constexpr std::uint32_t kEntriesInNext = kBlockWords - 1;

}  // namespace

EmptyRectSearch::EmptyRectSearch(const EdgeRect& boundary, std::vector<EdgeRect> obstacles,
                                 std::uint32_t min_width, std::uint32_t min_height,
                                 float overlap_threshold)
    : boundary_(boundary),
      obstacles_(std::move(obstacles)),
      min_width_(min_width),
      min_height_(min_height),
      overlap_threshold_(overlap_threshold) {
    if (!boundary.non_empty()) return;
    normalised_.reserve(obstacles_.size());
    for (const EdgeRect& o : obstacles_) {
        normalised_.push_back(normalised(o));
        if (o.left > o.right || o.top > o.bottom) check_progress_ = true;
    }
    found_.reserve(obstacles_.size());
    queue_.push(total_order_key(separator_score(boundary)), kFirst);
}

std::uint32_t EmptyRectSearch::new_record(const EdgeRect& bounds, std::uint32_t pivot) {
    const auto size = static_cast<std::uint32_t>(found_.size());
    const auto take_block = [&] {
        if (free_blocks_.empty()) {
            blocks_.emplace_back();
            return static_cast<std::uint32_t>(blocks_.size() - 1);
        }
        const std::uint32_t b = free_blocks_.back();
        free_blocks_.pop_back();
        return b;
    };
    const std::uint32_t record = take_block();
    std::uint32_t* w = block(record);
    w[kLeft] = static_cast<std::uint32_t>(bounds.left);
    w[kTop] = static_cast<std::uint32_t>(bounds.top);
    w[kRight] = static_cast<std::uint32_t>(bounds.right);
    w[kBottom] = static_cast<std::uint32_t>(bounds.bottom);
    w[kPivot] = pivot;
    w[kPending] = 0;
    w[kSize] = size;
    const std::uint32_t in_first = std::min(size, kEntriesInFirst);
    std::copy_n(found_.data(), in_first, w + kFirstEntries);
    std::uint32_t link = record;
    std::uint32_t link_word = kNext;
    for (std::uint32_t done = in_first; done < size; done += kEntriesInNext) {
        const std::uint32_t next = take_block();
        block(link)[link_word] = next;
        std::copy_n(found_.data() + done, std::min(size - done, kEntriesInNext), block(next) + 1);
        link = next;
        link_word = 0;
    }
    block(link)[link_word] = kNone;
    return record;
}

void EmptyRectSearch::child_done(std::uint32_t record) {
    if (--block(record)[kPending] != 0) return;
    if (record == first_record_) first_record_ = kNone;
    free_blocks_.push_back(record);
    for (std::uint32_t b = block(record)[kNext]; b != kNone; b = block(b)[0]) {
        free_blocks_.push_back(b);
    }
}

EdgeRect EmptyRectSearch::child_bounds(std::uint32_t record, std::uint32_t side) const {
    const std::uint32_t* w = block(record);
    const EdgeRect b{static_cast<std::int32_t>(w[kLeft]), static_cast<std::int32_t>(w[kTop]),
                     static_cast<std::int32_t>(w[kRight]), static_cast<std::int32_t>(w[kBottom])};
    const EdgeRect& p = obstacles_[w[kPivot]];
    switch (side) {
        case 0:
            return {b.left, b.top, b.right, p.top};  // above
        case 1:
            return {b.left, b.top, p.left, b.bottom};  // left of
        case 2:
            return {b.left, p.bottom, b.right, b.bottom};  // below
        default:
            return {p.right, b.top, b.right, b.bottom};  // right of
    }
}

EdgeRect EmptyRectSearch::take_list(std::uint32_t entry) {
    if (entry == kFirst) {
        found_.resize(obstacles_.size());
        for (std::size_t i = 0; i < found_.size(); ++i) found_[i] = static_cast<std::uint32_t>(i);
        return boundary_;
    }
    const std::uint32_t record = entry / 4;
    const std::uint32_t side = entry % 4;
    const EdgeRect child = child_bounds(record, side);
    const std::uint32_t size = block(record)[kSize];
    found_.resize(size);
    std::uint32_t* out = found_.data();
    std::size_t n = 0;
    const auto keep = [&](auto inside) {
        const std::uint32_t* w = block(record);
        const std::uint32_t* list = w + kFirstEntries;
        std::uint32_t in_block = kEntriesInFirst;
        std::uint32_t next = w[kNext];
        for (std::uint32_t left = size; left > 0;) {
            const std::uint32_t count = std::min(left, in_block);
            for (std::uint32_t k = 0; k < count; ++k) {
                out[n] = list[k];
                n += inside(normalised_[list[k]]) ? 1 : 0;
            }
            left -= count;
            if (left == 0) break;
            list = block(next) + 1;
            next = block(next)[0];
            in_block = kEntriesInNext;
        }
    };
    if (record == first_record_) {
        // The first candidate's list is every obstacle, even those outside the boundary.
        keep([&child](const EdgeRect& o) { return intersects(o, child); });
    } else {
        // Every listed obstacle intersects the parent, and the child shares three sides with it,
        // so only the side cut at the pivot can exclude one.
        switch (side) {
            case 0:
                keep([y = child.bottom](const EdgeRect& o) { return o.top < y; });
                break;
            case 1:
                keep([x = child.right](const EdgeRect& o) { return o.left < x; });
                break;
            case 2:
                keep([y = child.top](const EdgeRect& o) { return o.bottom > y; });
                break;
            default:
                keep([x = child.left](const EdgeRect& o) { return o.right > x; });
                break;
        }
    }
    found_.resize(n);
    child_done(record);
    return child;
}

bool EmptyRectSearch::overlaps_emitted(const EdgeRect& r) const {
    // Rectangles apart in x or y have a ratio of 0, which only a threshold of 0 or below reaches.
    const bool apart_drops = 0.0f >= overlap_threshold_;
    for (const EdgeRect& e : emitted_) {
        const std::int64_t iw = std::max<std::int64_t>(
            0, std::int64_t{std::min(r.right, e.right)} - std::max(r.left, e.left));
        const std::int64_t ih = std::max<std::int64_t>(
            0, std::int64_t{std::min(r.bottom, e.bottom)} - std::max(r.top, e.top));
        if ((iw == 0 || ih == 0) && !apart_drops) continue;
        const std::int64_t bw = std::int64_t{std::max(r.right, e.right)} - std::min(r.left, e.left);
        const std::int64_t bh = std::int64_t{std::max(r.bottom, e.bottom)} - std::min(r.top, e.top);
        const auto area = [](std::int64_t a, std::int64_t b) {
            return static_cast<float>(static_cast<std::uint64_t>(a) *
                                      static_cast<std::uint64_t>(b));
        };
        const float ratio = area(iw, ih) / area(bw, bh);
        if (ratio >= overlap_threshold_) return true;
    }
    return false;
}

std::expected<std::optional<EdgeRect>, std::string> EmptyRectSearch::next_empty_rect() {
    while (!queue_.empty()) {
        const std::uint32_t entry = queue_.pop();
        // The next candidate's parent record is most likely a cache miss; fetch it while this
        // one is examined.
        if (!queue_.empty()) {
            const std::uint32_t* next = block(queue_.top_value() / 4);
            __builtin_prefetch(next);
            __builtin_prefetch(next + kBlockWords / 2);
        }
        const EdgeRect b = take_list(entry);
        if (found_.empty()) {
            if (overlaps_emitted(b)) continue;
            emitted_.push_back(b);
            return b;
        }
        const auto size = static_cast<std::uint32_t>(found_.size());
        const std::uint32_t pivot_at = found_[size / 2];
        const EdgeRect pivot = obstacles_[pivot_at];
        // Order matters: it is the push order, and with equal scores the heap's tie behaviour
        // depends on it.
        const EdgeRect children[4] = {
            {b.left, b.top, b.right, pivot.top},        // above
            {b.left, b.top, pivot.left, b.bottom},      // left of
            {b.left, pivot.bottom, b.right, b.bottom},  // below
            {pivot.right, b.top, b.right, b.bottom},    // right of
        };
        std::uint32_t record = kNone;
        for (std::uint32_t side = 0; side < 4; ++side) {
            const EdgeRect& child = children[side];
            const std::int64_t w = child.width();
            const std::int64_t h = child.height();
            if (std::max<std::int64_t>(w, 0) < min_width_ ||
                std::max<std::int64_t>(h, 0) < min_height_ || w <= 0 || h <= 0) {
                continue;
            }
            if (check_progress_) {
                std::size_t n = 0;
                for (const std::uint32_t i : found_) n += intersects(normalised_[i], child) ? 1 : 0;
                if (n >= found_.size()) {
                    return std::unexpected(
                        std::string("assertion failed: sr_obstacles.len() < obstacles.len()"));
                }
            }
            if (record == kNone) {
                record = new_record(b, pivot_at);
                if (entry == kFirst) first_record_ = record;
            }
            ++block(record)[kPending];
            queue_.push(total_order_key(separator_score(child)), record * 4 + side);
        }
    }
    return std::optional<EdgeRect>{};
}

}  // namespace veilmark::ocr_engine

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
    const float a = std::fabs(std::log2(static_cast<float>(h) / static_cast<float>(w)));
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

EmptyRectSearch::EmptyRectSearch(const EdgeRect& boundary, std::vector<EdgeRect> obstacles,
                                 std::uint32_t min_width, std::uint32_t min_height,
                                 float overlap_threshold)
    : obstacles_(std::move(obstacles)),
      min_width_(min_width),
      min_height_(min_height),
      overlap_threshold_(overlap_threshold) {
    if (!boundary.non_empty()) return;
    normalised_.reserve(obstacles_.size());
    for (const EdgeRect& o : obstacles_) normalised_.push_back(normalised(o));
    const std::uint32_t slot = acquire_slot(obstacles_.size());
    SearchCandidate& root = slots_[slot];
    root.bounds = boundary;
    for (std::size_t i = 0; i < obstacles_.size(); ++i) {
        root.obstacles.push_back(static_cast<std::uint32_t>(i));
    }
    root.score = separator_score(boundary);
    root.obstacles_intersect = false;
    queue_.push(QueueEntry{total_order_key(root.score), slot});
}

std::uint32_t EmptyRectSearch::acquire_slot(std::size_t list_size) {
    std::uint32_t slot;
    if (free_slots_.empty()) {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    } else {
        slot = free_slots_.back();
        free_slots_.pop_back();
    }
    std::vector<std::uint32_t>& list = slots_[slot].obstacles;
    list.clear();
    // A reused list keeps its capacity unless that is far more than needed, so a slot that once
    // held a page-sized list does not pin that memory for the rest of the search.
    if (list.capacity() > 4 * list_size + 64) std::vector<std::uint32_t>().swap(list);
    list.reserve(list_size);
    return slot;
}

bool EmptyRectSearch::overlaps_emitted(const EdgeRect& r) const {
    for (const EdgeRect& e : emitted_) {
        const std::int64_t iw = std::max<std::int64_t>(
            0, std::int64_t{std::min(r.right, e.right)} - std::max(r.left, e.left));
        const std::int64_t ih = std::max<std::int64_t>(
            0, std::int64_t{std::min(r.bottom, e.bottom)} - std::max(r.top, e.top));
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
        const std::uint32_t parent = queue_.pop().slot;
        if (slots_[parent].obstacles.empty()) {
            free_slots_.push_back(parent);
            const EdgeRect bounds = slots_[parent].bounds;
            if (overlaps_emitted(bounds)) continue;
            emitted_.push_back(bounds);
            return bounds;
        }
        const EdgeRect b = slots_[parent].bounds;
        const bool intersecting = slots_[parent].obstacles_intersect;
        const std::size_t parent_count = slots_[parent].obstacles.size();
        const EdgeRect pivot = obstacles_[slots_[parent].obstacles[parent_count / 2]];
        // Order matters: it is the push order, and with equal scores the heap's tie behaviour
        // depends on it.
        const EdgeRect children[4] = {
            {b.left, b.top, b.right, pivot.top},        // above
            {b.left, b.top, pivot.left, b.bottom},      // left of
            {b.left, pivot.bottom, b.right, b.bottom},  // below
            {pivot.right, b.top, b.right, b.bottom},    // right of
        };
        for (int side = 0; side < 4; ++side) {
            const EdgeRect& child = children[side];
            const std::int64_t w = child.width();
            const std::int64_t h = child.height();
            if (std::max<std::int64_t>(w, 0) < min_width_ ||
                std::max<std::int64_t>(h, 0) < min_height_ || w <= 0 || h <= 0) {
                continue;
            }
            // Count first so that the child's list is sized once.
            const auto split = [&](auto keep) {
                const std::vector<std::uint32_t>& from = slots_[parent].obstacles;
                std::size_t n = 0;
                for (const std::uint32_t i : from) n += keep(normalised_[i]) ? 1 : 0;
                if (n >= from.size()) return false;
                const std::uint32_t slot = acquire_slot(n);  // may move slots_: re-read below
                SearchCandidate& c = slots_[slot];
                for (const std::uint32_t i : slots_[parent].obstacles) {
                    if (keep(normalised_[i])) c.obstacles.push_back(i);
                }
                c.bounds = child;
                c.score = separator_score(child);
                c.obstacles_intersect = true;
                queue_.push(QueueEntry{total_order_key(c.score), slot});
                return true;
            };
            bool progressed;
            if (intersecting) {
                // Every obstacle already intersects the parent, and each child shares three
                // sides with it, so only the side cut at the pivot can fail.
                switch (side) {
                    case 0:
                        progressed =
                            split([y = child.bottom](const EdgeRect& o) { return o.top < y; });
                        break;
                    case 1:
                        progressed =
                            split([x = child.right](const EdgeRect& o) { return o.left < x; });
                        break;
                    case 2:
                        progressed =
                            split([y = child.top](const EdgeRect& o) { return o.bottom > y; });
                        break;
                    default:
                        progressed =
                            split([x = child.left](const EdgeRect& o) { return o.right > x; });
                        break;
                }
            } else {
                progressed = split([&child](const EdgeRect& o) { return intersects(o, child); });
            }
            if (!progressed) {
                return std::unexpected(
                    std::string("assertion failed: sr_obstacles.len() < obstacles.len()"));
            }
        }
        free_slots_.push_back(parent);
    }
    return std::optional<EdgeRect>{};
}

}  // namespace veilmark::ocr_engine

#include "ocr_engine/empty_rects.h"

#include <algorithm>
#include <cmath>

namespace veilmark::ocr {

namespace {

// Both overlaps must be positive: touching along an edge or at a corner is not intersecting.
bool intersects(const EdgeRect& obstacle, const EdgeRect& r) {
    const std::int64_t ox0 = std::min(obstacle.left, obstacle.right);
    const std::int64_t ox1 = std::max(obstacle.left, obstacle.right);
    const std::int64_t oy0 = std::min(obstacle.top, obstacle.bottom);
    const std::int64_t oy1 = std::max(obstacle.top, obstacle.bottom);
    const std::int64_t dx = std::min<std::int64_t>(ox1, r.right) - std::max<std::int64_t>(ox0, r.left);
    const std::int64_t dy = std::min<std::int64_t>(oy1, r.bottom) - std::max<std::int64_t>(oy0, r.top);
    return dx > 0 && dy > 0;
}

// The obstacles that pass, in order. Counting first allocates each list once at its final size:
// the queue holds many such lists.
template <typename Keep>
std::vector<EdgeRect> filter(const std::vector<EdgeRect>& obstacles, Keep keep) {
    std::size_t n = 0;
    for (const EdgeRect& o : obstacles) n += keep(o) ? 1 : 0;
    std::vector<EdgeRect> out;
    out.reserve(n);
    for (const EdgeRect& o : obstacles) {
        if (keep(o)) out.push_back(o);
    }
    return out;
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
    // The area in 64 bits: a page-sized rectangle must not wrap.
    const float area = static_cast<float>(w * h);
    return std::sqrt(weight * area);
}

EmptyRectSearch::EmptyRectSearch(const EdgeRect& boundary, std::vector<EdgeRect> obstacles,
                                 std::uint32_t min_width, std::uint32_t min_height,
                                 float overlap_threshold)
    : min_width_(min_width), min_height_(min_height), overlap_threshold_(overlap_threshold) {
    if (boundary.non_empty()) {
        queue_.push(SearchCandidate{boundary, std::move(obstacles), separator_score(boundary)});
    }
}

bool EmptyRectSearch::overlaps_emitted(const EdgeRect& r) const {
    for (const EdgeRect& e : emitted_) {
        const std::int64_t iw = std::max<std::int64_t>(
            0, std::int64_t{std::min(r.right, e.right)} - std::max(r.left, e.left));
        const std::int64_t ih = std::max<std::int64_t>(
            0, std::int64_t{std::min(r.bottom, e.bottom)} - std::max(r.top, e.top));
        const std::int64_t bw = std::int64_t{std::max(r.right, e.right)} - std::min(r.left, e.left);
        const std::int64_t bh =
            std::int64_t{std::max(r.bottom, e.bottom)} - std::min(r.top, e.top);
        const float ratio = static_cast<float>(iw * ih) / static_cast<float>(bw * bh);
        if (ratio >= overlap_threshold_) return true;
    }
    return false;
}

std::expected<std::optional<EdgeRect>, std::string> EmptyRectSearch::next_empty_rect() {
    while (!queue_.empty()) {
        SearchCandidate cand = queue_.pop();
        if (cand.obstacles.empty()) {
            if (overlaps_emitted(cand.bounds)) continue;
            emitted_.push_back(cand.bounds);
            return cand.bounds;
        }
        const EdgeRect b = cand.bounds;
        const EdgeRect pivot = cand.obstacles[cand.obstacles.size() / 2];
        // Order matters: it is the push order, and with equal scores the heap's tie behaviour
        // depends on it.
        const EdgeRect children[4] = {
            {b.left, b.top, b.right, pivot.top},     // above
            {b.left, b.top, pivot.left, b.bottom},   // left of
            {b.left, pivot.bottom, b.right, b.bottom},  // below
            {pivot.right, b.top, b.right, b.bottom},    // right of
        };
        for (int side = 0; side < 4; ++side) {
            const EdgeRect& child = children[side];
            const std::int64_t w = child.width();
            const std::int64_t h = child.height();
            if (std::max<std::int64_t>(w, 0) < min_width_ || std::max<std::int64_t>(h, 0) < min_height_ ||
                w <= 0 || h <= 0) {
                continue;
            }
            std::vector<EdgeRect> inside;
            if (cand.obstacles_intersect) {
                // Every obstacle already intersects the parent, and each child shares three
                // sides with it, so only the side cut at the pivot can fail.
                switch (side) {
                    case 0:
                        inside = filter(cand.obstacles, [y = child.bottom](const EdgeRect& o) {
                            return std::min(o.top, o.bottom) < y;
                        });
                        break;
                    case 1:
                        inside = filter(cand.obstacles, [x = child.right](const EdgeRect& o) {
                            return std::min(o.left, o.right) < x;
                        });
                        break;
                    case 2:
                        inside = filter(cand.obstacles, [y = child.top](const EdgeRect& o) {
                            return std::max(o.top, o.bottom) > y;
                        });
                        break;
                    default:
                        inside = filter(cand.obstacles, [x = child.left](const EdgeRect& o) {
                            return std::max(o.left, o.right) > x;
                        });
                        break;
                }
            } else {
                inside = filter(cand.obstacles,
                                [&child](const EdgeRect& o) { return intersects(o, child); });
            }
            if (inside.size() >= cand.obstacles.size()) {
                return std::unexpected(
                    std::string("assertion failed: sr_obstacles.len() < obstacles.len()"));
            }
            queue_.push(SearchCandidate{child, std::move(inside), separator_score(child), true});
        }
    }
    return std::optional<EdgeRect>{};
}

}  // namespace veilmark::ocr

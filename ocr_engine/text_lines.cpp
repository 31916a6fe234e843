#include "ocr_engine/text_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "base/numeric.h"
#include "base/stable_sort.h"
#include "ocr_engine/empty_rects.h"
#include "ocr_engine/text_items.h"

namespace veilmark::ocr {

namespace {

constexpr float kMaxOverlapX = 5.0f;
constexpr float kMinOverlapY = 5.0f;

std::array<PointF, 4> corners_by_x(const OrientedBox& box) {
    std::array<PointF, 4> c = box_corners(box);
    // Insertion sort: stable, and the total order keeps it well defined for NaN.
    for (std::size_t i = 1; i < c.size(); ++i) {
        for (std::size_t j = i; j > 0 && total_order_key(c[j].x) < total_order_key(c[j - 1].x); --j) {
            std::swap(c[j], c[j - 1]);
        }
    }
    return c;
}

BoxEdge edge_of(PointF a, PointF b) {
    return {(a.x + b.x) * 0.5f, std::min(a.y, b.y), std::max(a.y, b.y)};
}

bool any_nan(const BoxEdge& e) {
    return std::isnan(e.mid_x) || std::isnan(e.y_min) || std::isnan(e.y_max);
}

// The four tests, cheapest first; the separators are consulted last.
bool qualifies(const OrientedBox& cur, const OrientedBox& w,
               std::span<const LineSegment> separators) {
    if (!(w.cx > cur.cx)) return false;
    const BoxEdge wl = left_edge(w);
    const BoxEdge cr = right_edge(cur);
    if (!(wl.mid_x - cr.mid_x >= -kMaxOverlapX)) return false;
    if (any_nan(wl) || any_nan(cr)) return false;
    const float overlap_y = std::min(wl.y_max, cr.y_max) - std::max(wl.y_min, cr.y_min);
    if (!(overlap_y >= kMinOverlapY)) return false;
    const PointF p{cur.cx, cur.cy};
    const PointF q{w.cx, w.cy};
    for (const LineSegment& s : separators) {
        if (segments_cross(p, q, s.start, s.end)) return false;
    }
    return true;
}

}  // namespace

BoxEdge left_edge(const OrientedBox& box) {
    const auto c = corners_by_x(box);
    return edge_of(c[0], c[1]);
}

BoxEdge right_edge(const OrientedBox& box) {
    const auto c = corners_by_x(box);
    return edge_of(c[2], c[3]);
}

bool segments_cross(PointF p, PointF q, PointF a, PointF b) {
    const float dx = q.x - p.x;
    const float dy = q.y - p.y;
    const float ex = b.x - a.x;
    const float ey = b.y - a.y;
    const float d = dy * ex - dx * ey;
    if (d == 0.0f) return false;
    const float apx = a.x - p.x;
    const float apy = a.y - p.y;
    const float s = (apy * ex - apx * ey) / d;
    const float t = (apy * dx - apx * dy) / d;
    return s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f;
}

std::vector<TextLine> build_text_lines(std::span<const OrientedBox> words,
                                       std::span<const LineSegment> separators) {
    std::vector<OrientedBox> remaining(words.begin(), words.end());
    sort_words_by_left(remaining);
    std::vector<TextLine> lines;
    std::size_t head = 0;  // remaining[head..] are the words not yet used
    while (head < remaining.size()) {
        TextLine line{remaining[head]};
        ++head;
        for (;;) {
            const OrientedBox cur = line.back();
            std::size_t chosen = remaining.size();
            std::int32_t chosen_x = 0;
            for (std::size_t i = head; i < remaining.size(); ++i) {
                if (!qualifies(cur, remaining[i], separators)) continue;
                const std::int32_t x = trunc_to<std::int32_t>(remaining[i].cx);
                if (chosen == remaining.size() || x < chosen_x) {
                    chosen = i;
                    chosen_x = x;
                }
            }
            if (chosen == remaining.size()) break;
            line.push_back(remaining[chosen]);
            // Remove while keeping the order of the others.
            std::move_backward(remaining.begin() + static_cast<std::ptrdiff_t>(head),
                               remaining.begin() + static_cast<std::ptrdiff_t>(chosen),
                               remaining.begin() + static_cast<std::ptrdiff_t>(chosen) + 1);
            ++head;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void sort_words_by_left(std::vector<OrientedBox>& words) {
    struct Keyed {
        std::int32_t key;
        OrientedBox box;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(words.size());
    for (const OrientedBox& w : words) {
        keyed.push_back({trunc_to<std::int32_t>(bounding_rect(w).left), w});
    }
    stable_sort_by(keyed, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = keyed[i].box;
}

std::expected<void, std::string> sort_lines_by_mid_y(std::vector<TextLine>& lines) {
    struct Keyed {
        std::int32_t key;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) return std::unexpected(std::string("assertion failed: !words.is_empty()"));
        const RectF f = bounding_rect(lines[i].front());
        const RectF l = bounding_rect(lines[i].back());
        const float mid = ((f.top + f.bottom) * 0.5f + (l.top + l.bottom) * 0.5f) * 0.5f;
        keyed.push_back({trunc_to<std::int32_t>(mid), i});
    }
    stable_sort_by(keyed, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<TextLine> sorted;
    sorted.reserve(lines.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(lines[k.index]));
    lines = std::move(sorted);
    return {};
}

void sort_rects_by_centre(std::vector<EdgeRect>& rects) {
    // Sums in 64 bits so rectangles near the int32 limits do not wrap; the halves fit again.
    const auto centre_x = [](const EdgeRect& r) { return (std::int64_t{r.left} + r.right) / 2; };
    const auto centre_y = [](const EdgeRect& r) { return (std::int64_t{r.top} + r.bottom) / 2; };
    stable_sort_by(rects, [&](const EdgeRect& a, const EdgeRect& b) {
        if (centre_x(a) != centre_x(b)) return centre_x(a) < centre_x(b);
        return centre_y(a) < centre_y(b);
    });
}

void sort_line_records_by_index(std::vector<LineRecognition>& records) {
    stable_sort_by(records, [](const LineRecognition& a, const LineRecognition& b) {
        return a.line.index < b.line.index;
    });
}

void sort_spacings(std::vector<std::int32_t>& gaps) { std::ranges::sort(gaps); }

}  // namespace veilmark::ocr

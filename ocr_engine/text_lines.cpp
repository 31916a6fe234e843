#include "ocr_engine/text_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

#include "base/numeric.h"
#include "base/stable_sort.h"
#include "ocr_engine/empty_rects.h"
#include "ocr_engine/text_items.h"

namespace veilmark::ocr_engine {

namespace {

constexpr float kMaxOverlapX = 5.0f;
constexpr float kMinOverlapY = 5.0f;

std::array<PointF, 4> corners_by_x(const OrientedBox& box) {
    std::array<PointF, 4> c = box_corners(box);
    // Insertion sort: stable, and the total order keeps it well defined for NaN.
    for (std::size_t i = 1; i < c.size(); ++i) {
        for (std::size_t j = i; j > 0 && total_order_key(c[j].x) < total_order_key(c[j - 1].x);
             --j) {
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

// What the chaining tests read of a word. It depends on the box alone, so it is computed once
// per word instead of once per comparison.
struct WordGeometry {
    float cx;
    float cy;
    BoxEdge left;
    BoxEdge right;
    bool edges_finite;  // a NaN in either edge fails the height test
};

WordGeometry geometry_of(const OrientedBox& box) {
    const auto c = corners_by_x(box);
    const BoxEdge l = edge_of(c[0], c[1]);
    const BoxEdge r = edge_of(c[2], c[3]);
    return {box.cx, box.cy, l, r, !any_nan(l) && !any_nan(r)};
}

// The four tests, cheapest first; the separators are consulted last.
bool qualifies(const WordGeometry& cur, const WordGeometry& w,
               std::span<const LineSegment> separators) {
    if (!(w.cx > cur.cx)) return false;
    if (!(w.left.mid_x - cur.right.mid_x >= -kMaxOverlapX)) return false;
    if (!w.edges_finite || !cur.edges_finite) return false;
    const float overlap_y =
        std::min(w.left.y_max, cur.right.y_max) - std::max(w.left.y_min, cur.right.y_min);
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

namespace {

// True when hi - lo >= limit, without overflowing for bins far apart.
bool span_at_least(std::int64_t lo, std::int64_t hi, std::int64_t limit) {
    return hi >= lo && static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) >=
                           static_cast<std::uint64_t>(limit);
}

// Finds, for the last word of a line, the qualifying word with the smallest truncated centre x
// (the smallest position in left order on a tie) among the words not yet used.
class NextWordFinder {
  public:
    virtual ~NextWordFinder() = default;
    // Returns the position of the chosen word, or `none` when nothing qualifies.
    virtual std::uint32_t find(std::uint32_t cur) = 0;
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
};

// Tests every unused word: the plain rule, for any geometry.
class ScanFinder final : public NextWordFinder {
  public:
    ScanFinder(const std::vector<WordGeometry>& geo, const std::vector<bool>& used,
               std::span<const LineSegment> separators)
        : geo_(geo), used_(used), separators_(separators) {}
    std::uint32_t find(std::uint32_t cur) override {
        std::uint32_t chosen = none;
        std::int32_t chosen_x = 0;
        for (std::uint32_t i = 0; i < geo_.size(); ++i) {
            if (used_[i] || !qualifies(geo_[cur], geo_[i], separators_)) continue;
            const std::int32_t x = trunc_to<std::int32_t>(geo_[i].cx);
            if (chosen == none || x < chosen_x) {
                chosen = i;
                chosen_x = x;
            }
        }
        return chosen;
    }

  private:
    const std::vector<WordGeometry>& geo_;
    const std::vector<bool>& used_;
    std::span<const LineSegment> separators_;
};

// Words binned by the y range of their left edge. A word can only qualify when that range
// meets the y range of the current word's right edge (the height overlap test needs a positive
// overlap), so only the bins the current word's right edge covers are searched. Within a bin the
// words are ordered by centre x, so the search starts after the current centre and stops as soon
// as the truncated centre passes the best one found.
class BinnedFinder final : public NextWordFinder {
  public:
    static constexpr float kBinHeight = 16.0f;
    static constexpr std::int64_t kMaxBinsPerWord = 64;
    static constexpr std::int64_t kMaxBins = std::int64_t{1} << 16;

    // Returns null when the words spread too far for bins; the caller then scans.
    static std::unique_ptr<BinnedFinder> build(const std::vector<WordGeometry>& geo,
                                               const std::vector<bool>& used,
                                               std::span<const LineSegment> separators) {
        auto f = std::unique_ptr<BinnedFinder>(new BinnedFinder(geo, used, separators));
        bool any = false;
        for (std::uint32_t i = 0; i < geo.size(); ++i) {
            const WordGeometry& g = geo[i];
            // A NaN centre or edge never qualifies: such words are not indexed at all.
            if (std::isnan(g.cx) || !g.edges_finite) continue;
            const auto [lo, hi] = bin_range(g.left);
            if (!std::isfinite(g.left.y_min) || !std::isfinite(g.left.y_max) ||
                span_at_least(lo, hi, kMaxBinsPerWord)) {
                f->wide_.push_back(i);
                continue;
            }
            if (!any) {
                f->first_bin_ = lo;
                f->last_bin_ = hi;
                any = true;
            }
            f->first_bin_ = std::min(f->first_bin_, lo);
            f->last_bin_ = std::max(f->last_bin_, hi);
        }
        if (any && span_at_least(f->first_bin_, f->last_bin_, kMaxBins)) return nullptr;
        if (any) f->bins_.resize(static_cast<std::size_t>(f->last_bin_ - f->first_bin_ + 1));
        for (std::uint32_t i = 0; i < geo.size(); ++i) {
            const WordGeometry& g = geo[i];
            if (std::isnan(g.cx) || !g.edges_finite) continue;
            const auto [lo, hi] = bin_range(g.left);
            if (!std::isfinite(g.left.y_min) || !std::isfinite(g.left.y_max) ||
                span_at_least(lo, hi, kMaxBinsPerWord)) {
                continue;
            }
            for (std::int64_t b = lo; b <= hi; ++b)
                f->bins_[static_cast<std::size_t>(b - f->first_bin_)].push_back(i);
        }
        for (auto& bin : f->bins_) {
            stable_sort_by(
                bin, [&geo](std::uint32_t a, std::uint32_t b) { return geo[a].cx < geo[b].cx; });
        }
        return f;
    }

    std::uint32_t find(std::uint32_t cur) override {
        const WordGeometry& c = geo_[cur];
        if (std::isnan(c.cx) || !c.edges_finite) return none;
        std::uint32_t chosen = none;
        std::int32_t chosen_x = 0;
        const auto consider = [&](std::uint32_t i) {
            if (used_[i] || !qualifies(c, geo_[i], separators_)) return;
            const std::int32_t x = trunc_to<std::int32_t>(geo_[i].cx);
            if (chosen == none || x < chosen_x || (x == chosen_x && i < chosen)) {
                chosen = i;
                chosen_x = x;
            }
        };
        for (const std::uint32_t i : wide_) consider(i);
        if (!bins_.empty()) {
            auto [lo, hi] = bin_range(c.right);
            lo = std::max(lo, first_bin_);
            hi = std::min(hi, last_bin_);
            for (std::int64_t b = lo; b <= hi; ++b) {
                const auto& bin = bins_[static_cast<std::size_t>(b - first_bin_)];
                auto it =
                    std::upper_bound(bin.begin(), bin.end(), c.cx,
                                     [this](float x, std::uint32_t i) { return x < geo_[i].cx; });
                for (; it != bin.end(); ++it) {
                    if (chosen != none && trunc_to<std::int32_t>(geo_[*it].cx) > chosen_x) break;
                    consider(*it);
                }
            }
        }
        return chosen;
    }

  private:
    BinnedFinder(const std::vector<WordGeometry>& geo, const std::vector<bool>& used,
                 std::span<const LineSegment> separators)
        : geo_(geo), used_(used), separators_(separators) {}

    static std::pair<std::int64_t, std::int64_t> bin_range(const BoxEdge& e) {
        return {floor_to<std::int64_t>(e.y_min / kBinHeight),
                floor_to<std::int64_t>(e.y_max / kBinHeight)};
    }

    const std::vector<WordGeometry>& geo_;
    const std::vector<bool>& used_;
    std::span<const LineSegment> separators_;
    std::vector<std::uint32_t> wide_;
    std::vector<std::vector<std::uint32_t>> bins_;
    std::int64_t first_bin_ = 0;
    std::int64_t last_bin_ = -1;
};

std::vector<TextLine> chain_words(std::span<const OrientedBox> words,
                                  std::span<const LineSegment> separators, bool allow_bins) {
    std::vector<OrientedBox> sorted(words.begin(), words.end());
    sort_words_by_left(sorted);
    std::vector<WordGeometry> geo;
    geo.reserve(sorted.size());
    for (const OrientedBox& w : sorted) geo.push_back(geometry_of(w));

    std::vector<bool> used(sorted.size(), false);
    std::unique_ptr<NextWordFinder> finder;
    if (allow_bins) finder = BinnedFinder::build(geo, used, separators);
    if (!finder) finder = std::make_unique<ScanFinder>(geo, used, separators);

    std::vector<TextLine> lines;
    for (std::uint32_t head = 0; head < sorted.size(); ++head) {
        if (used[head]) continue;
        used[head] = true;
        TextLine line{sorted[head]};
        for (std::uint32_t cur = head;;) {
            const std::uint32_t next = finder->find(cur);
            if (next == NextWordFinder::none) break;
            used[next] = true;
            line.push_back(sorted[next]);
            cur = next;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::vector<TextLine> build_text_lines(std::span<const OrientedBox> words,
                                       std::span<const LineSegment> separators) {
    return chain_words(words, separators, true);
}

std::vector<TextLine> build_text_lines_by_scan(std::span<const OrientedBox> words,
                                               std::span<const LineSegment> separators) {
    return chain_words(words, separators, false);
}

namespace {

// A word's place across the line, measured upright: the box's own thickness centred on its
// centre. Box fitting tilts short words by a few degrees, which would make their bounding
// rectangles look taller than the text; a box fitted on its side has its axes swapped.
struct UprightBand {
    float top;
    float bottom;
    float along;  // extent along the line
    bool measured;
};

UprightBand upright_band(const OrientedBox& box) {
    const bool level = std::abs(box.up_y) >= std::abs(box.up_x);
    const float thickness = level ? box.height : box.width;
    const float along = level ? box.width : box.height;
    const UprightBand band{box.cy - thickness * 0.5f, box.cy + thickness * 0.5f, along, true};
    const bool ok = std::isfinite(band.top) && std::isfinite(band.bottom) && std::isfinite(along) &&
                    thickness >= 0.0f && along >= 0.0f;
    return ok ? band : UprightBand{0.0f, 0.0f, 0.0f, false};
}

}  // namespace

float line_text_height(std::span<const OrientedBox> words) {
    struct Sized {
        float height;
        float length;
    };
    std::vector<Sized> sized;
    sized.reserve(words.size());
    float total = 0.0f;
    for (const OrientedBox& w : words) {
        const UprightBand b = upright_band(w);
        if (!b.measured) continue;
        sized.push_back({b.bottom - b.top, b.along});
        total += b.along;
    }
    if (sized.empty()) return 0.0f;
    stable_sort_by(sized, [](const Sized& a, const Sized& b) { return a.height > b.height; });
    // Zero-length words weigh nothing; when every word is so, fall back to the count's median.
    if (!(total > 0.0f) || !std::isfinite(total)) return sized[sized.size() / 2].height;
    // From the thickest word down: the first height whose cluster (the words from it down to
    // it / spread) covers enough of the line. Both windows only move down, so one pass does.
    float in_window = 0.0f;
    std::size_t low = 0;
    for (std::size_t top = 0; top < sized.size(); ++top) {
        if (top > 0) in_window -= sized[top - 1].length;
        low = std::max(low, top);
        while (low < sized.size() && sized[low].height * kTextHeightSpread >= sized[top].height) {
            in_window += sized[low].length;
            ++low;
        }
        if (in_window >= kTextLengthShare * total) return sized[top].height;
    }
    // No cluster is long enough: the height that half of the line's length reaches.
    float reached = 0.0f;
    for (auto it = sized.rbegin(); it != sized.rend(); ++it) {
        reached += it->length;
        if (reached * 2.0f >= total) return it->height;
    }
    return sized.front().height;
}

std::vector<TextLine> split_line_by_height(TextLine line, float max_ratio) {
    const float limit = max_ratio * line_text_height(line);
    if (line.size() < 2 || !(limit > 0.0f) || !std::isfinite(limit)) return {std::move(line)};
    std::vector<TextLine> runs;
    TextLine run;
    // The run's common band, once one of its words could be measured. A word that cannot be
    // measured stays in the run it comes to.
    bool banded = false;
    float top = 0.0f;
    float bottom = 0.0f;
    for (const OrientedBox& w : line) {
        const UprightBand b = upright_band(w);
        if (banded && b.measured && std::max(bottom, b.bottom) - std::min(top, b.top) > limit) {
            runs.push_back(std::move(run));
            run.clear();
            banded = false;
        }
        run.push_back(w);
        if (!b.measured) continue;
        top = banded ? std::min(top, b.top) : b.top;
        bottom = banded ? std::max(bottom, b.bottom) : b.bottom;
        banded = true;
    }
    runs.push_back(std::move(run));
    return runs;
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
        if (lines[i].empty())
            return std::unexpected(std::string("assertion failed: !words.is_empty()"));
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

void sort_spacings(std::vector<std::int32_t>& gaps) {
    std::ranges::sort(gaps);
}

}  // namespace veilmark::ocr_engine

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

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    return -floor_div(-a, b);
}

// Whether a rectangle of the minimum size that touches no obstacle can lie inside a candidate.
// If none can, no descendant of the candidate is ever empty: splitting keeps every such
// rectangle whole in one child, since it lies entirely on one side of the pivot. Such a
// rectangle's top-left corner avoids, for each obstacle, the corners that would overlap it; the
// test works on a grid of square cells of corners and marks a cell blocked only when one
// obstacle alone rules out every corner in it. A cell left open proves nothing, so the test can
// only err towards "may hold".
class FreeSpace {
  public:
    FreeSpace(const EdgeRect& area, const std::vector<EdgeRect>& obstacles, std::int64_t min_w,
              std::int64_t min_h)
        : min_w_(min_w), min_h_(min_h) {
        // Corners of rectangles inside `area`; beyond it every question is answered "may hold".
        origin_x_ = area.left;
        origin_y_ = area.top;
        const std::int64_t span_x = area.width() - min_w + 1;
        const std::int64_t span_y = area.height() - min_h + 1;
        if (span_x <= 0 || span_y <= 0) return;
        // Cells well below the minimum sizes, so that neighbouring words' blocked areas, which
        // overlap by about the minimum size less the gap between them, leave no open seam;
        // coarser when the grid would grow past a small table.
        cell_ = std::max<std::int64_t>(1, std::min(min_w, min_h) / 4);
        constexpr std::int64_t kMaxCells = 1 << 15;
        while (ceil_div(span_x, cell_) * ceil_div(span_y, cell_) > kMaxCells) cell_ *= 2;
        columns_ = ceil_div(span_x, cell_);
        rows_ = ceil_div(span_y, cell_);
        const std::int64_t stride = columns_ + 1;
        std::vector<std::int32_t> blocked(static_cast<std::size_t>(stride * (rows_ + 1)), 0);
        for (const EdgeRect& o : obstacles) {
            // Degenerate obstacles intersect nothing.
            if (!o.non_empty()) continue;
            // Corners x with x < o.right and x + min_w > o.left overlap it in x.
            const std::int64_t c0 = std::max<std::int64_t>(
                ceil_div(std::int64_t{o.left} - min_w + 1 - origin_x_, cell_), 0);
            const std::int64_t c1 = std::min<std::int64_t>(
                floor_div(std::int64_t{o.right} - origin_x_, cell_) - 1, columns_ - 1);
            const std::int64_t r0 = std::max<std::int64_t>(
                ceil_div(std::int64_t{o.top} - min_h + 1 - origin_y_, cell_), 0);
            const std::int64_t r1 = std::min<std::int64_t>(
                floor_div(std::int64_t{o.bottom} - origin_y_, cell_) - 1, rows_ - 1);
            if (c0 > c1 || r0 > r1) continue;
            blocked[static_cast<std::size_t>(r0 * stride + c0)] += 1;
            blocked[static_cast<std::size_t>(r0 * stride + c1 + 1)] -= 1;
            blocked[static_cast<std::size_t>((r1 + 1) * stride + c0)] -= 1;
            blocked[static_cast<std::size_t>((r1 + 1) * stride + c1 + 1)] += 1;
        }
        // Running sums turn the corner marks into counts of blocking obstacles per cell; `open_`
        // then counts the open cells above and to the left of each grid point.
        open_.assign(blocked.size(), 0);
        for (std::int64_t r = 0; r < rows_; ++r) {
            std::int32_t row_blocked = 0;
            std::int32_t row_open = 0;
            for (std::int64_t c = 0; c < columns_; ++c) {
                const auto at = static_cast<std::size_t>(r * stride + c);
                row_blocked += blocked[at];
                blocked[at] = row_blocked + (r > 0 ? blocked[at - stride] : 0);
                row_open += blocked[at] == 0 ? 1 : 0;
                open_[at + stride + 1] = open_[at + 1] + row_open;
            }
        }
    }

    // False only when no empty rectangle of the minimum size fits inside `r`, which is at least
    // that large.
    bool may_hold(const EdgeRect& r) const {
        if (columns_ == 0) return true;
        const std::int64_t c0 = floor_div(r.left - origin_x_, cell_);
        const std::int64_t c1 = floor_div(std::int64_t{r.right} - min_w_ - origin_x_, cell_);
        const std::int64_t r0 = floor_div(r.top - origin_y_, cell_);
        const std::int64_t r1 = floor_div(std::int64_t{r.bottom} - min_h_ - origin_y_, cell_);
        if (c0 < 0 || r0 < 0 || c1 >= columns_ || r1 >= rows_) return true;
        const std::int64_t stride = columns_ + 1;
        const auto at = [&](std::int64_t row, std::int64_t column) {
            return std::int64_t{open_[static_cast<std::size_t>(row * stride + column)]};
        };
        return at(r1 + 1, c1 + 1) - at(r0, c1 + 1) - at(r1 + 1, c0) + at(r0, c0) > 0;
    }

  private:
    std::int64_t min_w_;
    std::int64_t min_h_;
    std::int64_t origin_x_ = 0;
    std::int64_t origin_y_ = 0;
    std::int64_t cell_ = 1;
    std::int64_t columns_ = 0;
    std::int64_t rows_ = 0;
    std::vector<std::int32_t> open_;
};

// Whether an obstacle of a candidate's list stays in the child on `side` of the pivot: every
// listed obstacle intersects the candidate, and the child shares three sides with it, so only
// the side cut at the pivot can exclude one.
bool stays(const EdgeRect& o, std::uint32_t side, const EdgeRect& child) {
    switch (side) {
        case 0:
            return o.top < child.bottom;
        case 1:
            return o.left < child.right;
        case 2:
            return o.bottom > child.top;
        default:
            return o.right > child.left;
    }
}

}  // namespace

void EmptyRectSearch::start_full_search() {
    // Dense pages hold a few dozen blocks per obstacle at their peak. Reserving address space
    // spares the copies of a growing store; pages are only touched when blocks are used.
    blocks_.reserve(std::min<std::size_t>(32 * obstacles_.size() + 1024, std::size_t{1} << 18));
    queue_.push(total_order_key(separator_score(boundary_)), kFirst);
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

// The search over the candidates that can still lead to an empty rectangle of the minimum size
// (the "live" ones; the first candidate always counts as live). A dead candidate's whole subtree
// holds no empty candidate, so it never changes the emitted list; the full queue pops the live
// candidates in an order that, restricted to them, always takes one of highest score. Among
// those the full queue's own tie order would decide, so this search takes out every live
// candidate of the highest score together and goes on only when the order among them cannot
// matter: all of them but copies of one rectangle must be
//  - empty ones the emitted list already drops (it only grows), or
//  - split ones whose live descendants of higher score (down to below this score) include no
//    empty rectangle that would be emitted and none of this very score: they emit nothing and
//    leave the same candidates below this score whatever the order.
// Copies of one rectangle behave alike, whichever goes first. When a group fails the test, the
// live search gives up and the full queue takes over.
struct EmptyRectSearch::LiveSearch {
    enum class Outcome { kEmitted, kExhausted, kUndecided };
    struct Step {
        Outcome outcome;
        EdgeRect separator;
    };

    static constexpr std::size_t kMaxCopies = 1024;

    explicit LiveSearch(const EmptyRectSearch& search)
        : quiet_splits_left(16 * search.obstacles_.size() + 4096),
          space(search.boundary_, search.normalised_, std::max<std::int64_t>(search.min_width_, 1),
                std::max<std::int64_t>(search.min_height_, 1)) {
        Candidate first;
        first.bounds = search.boundary_;
        first.key = total_order_key(separator_score(search.boundary_));
        first.first = true;
        first.list.resize(search.obstacles_.size());
        for (std::size_t i = 0; i < first.list.size(); ++i) {
            first.list[i] = static_cast<std::uint32_t>(i);
        }
        store(std::move(first));
    }

    struct Candidate {
        EdgeRect bounds;
        std::vector<std::uint32_t> list;
        std::int32_t key = 0;
        bool first = false;  // the boundary, whose list holds every obstacle
        // Worked out when the candidate is first examined, and kept while it waits in the queue
        // again behind a copy of itself: its live children in push order, and whether it is
        // quiet (asked again once more is emitted, which can only turn a no into a yes).
        bool split = false;
        std::vector<Candidate> children;
        bool quiet = false;
        std::size_t quiet_at = kNotYet;  // emitted count it was decided at
    };
    static constexpr std::size_t kNotYet = static_cast<std::size_t>(-1);
    enum class Kind { kInert, kDropped, kActive };
    struct Member {
        std::uint32_t slot;
        Kind kind;
    };

    void store(Candidate c) {
        std::uint32_t slot;
        if (free_slots.empty()) {
            slot = static_cast<std::uint32_t>(slots.size());
            slots.emplace_back();
        } else {
            slot = free_slots.back();
            free_slots.pop_back();
        }
        const std::int32_t key = c.key;
        slots[slot] = std::move(c);
        queue.push(key, slot);
    }

    void release(std::uint32_t slot) {
        slots[slot] = Candidate{};
        free_slots.push_back(slot);
    }

    // The live children of a candidate that holds obstacles, in push order.
    void split(const EmptyRectSearch& search, const Candidate& c,
               std::vector<Candidate>& out) const {
        const std::uint32_t pivot_at = c.list[c.list.size() / 2];
        const EdgeRect& p = search.obstacles_[pivot_at];
        const EdgeRect& b = c.bounds;
        const EdgeRect children[4] = {
            {b.left, b.top, b.right, p.top},
            {b.left, b.top, p.left, b.bottom},
            {b.left, p.bottom, b.right, b.bottom},
            {p.right, b.top, b.right, b.bottom},
        };
        for (std::uint32_t side = 0; side < 4; ++side) {
            const EdgeRect& child = children[side];
            const std::int64_t w = child.width();
            const std::int64_t h = child.height();
            if (std::max<std::int64_t>(w, 0) < search.min_width_ ||
                std::max<std::int64_t>(h, 0) < search.min_height_ || w <= 0 || h <= 0 ||
                !space.may_hold(child)) {
                continue;
            }
            Candidate x;
            x.bounds = child;
            x.key = total_order_key(separator_score(child));
            for (const std::uint32_t i : c.list) {
                const EdgeRect& o = search.normalised_[i];
                if (c.first ? intersects(o, child) : stays(o, side, child)) x.list.push_back(i);
            }
            out.push_back(std::move(x));
        }
    }

    // Whether splitting a candidate of score `key` into `children` emits nothing and creates
    // nothing of that score before its descendants fall below it. Explores at most a few
    // dozen descendants, and a bounded number over the whole search; beyond that it answers no.
    bool quiet(const EmptyRectSearch& search, const std::vector<Candidate>& children,
               std::int32_t key) {
        std::vector<Candidate> pending;
        for (const Candidate& c : children) {
            if (c.key == key) return false;
            if (c.key > key) pending.push_back(c);
        }
        int budget = 48;
        while (!pending.empty()) {
            const Candidate c = std::move(pending.back());
            pending.pop_back();
            if (c.list.empty()) {
                if (search.overlaps_emitted(c.bounds)) continue;
                return false;
            }
            if (--budget < 0 || quiet_splits_left == 0) return false;
            --quiet_splits_left;
            std::vector<Candidate> next;
            split(search, c, next);
            for (Candidate& n : next) {
                if (n.key == key) return false;
                if (n.key > key) pending.push_back(std::move(n));
            }
        }
        return true;
    }

    Step next(const EmptyRectSearch& search) {
        for (;;) {
            if (queue.empty()) return {Outcome::kExhausted, {}};
            const std::int32_t key = queue.top_key();
            group.clear();
            while (!queue.empty() && queue.top_key() == key) {
                group.push_back(Member{queue.pop(), Kind::kActive});
            }
            const EdgeRect* active = nullptr;
            std::size_t copies = 0;
            for (Member& m : group) {
                Candidate& c = slots[m.slot];
                if (c.list.empty()) {
                    m.kind = search.overlaps_emitted(c.bounds) ? Kind::kDropped : Kind::kActive;
                } else {
                    if (!c.split) {
                        split(search, c, c.children);
                        c.split = true;
                    }
                    const bool below = std::ranges::all_of(
                        c.children, [key](const Candidate& x) { return x.key < key; });
                    if (!below && c.quiet_at != search.emitted_.size()) {
                        c.quiet = quiet(search, c.children, key);
                        c.quiet_at = search.emitted_.size();
                    }
                    m.kind = below || c.quiet ? Kind::kInert : Kind::kActive;
                }
                if (m.kind != Kind::kActive) continue;
                // Each round takes one copy and looks at the others again, so the number of
                // copies counts twice.
                if (++copies > kMaxCopies) return {Outcome::kUndecided, {}};
                if (active == nullptr) {
                    active = &c.bounds;
                } else if (!(*active == c.bounds)) {
                    return {Outcome::kUndecided, {}};
                }
            }
            // Inert members go now; of the copies of the active rectangle the first goes now and
            // the others back into the queue, behind its children of higher score.
            bool active_taken = false;
            std::optional<EdgeRect> emit;
            for (Member& m : group) {
                if (m.kind == Kind::kActive && active_taken) {
                    queue.push(key, m.slot);
                    continue;
                }
                if (m.kind == Kind::kActive) {
                    active_taken = true;
                    if (slots[m.slot].list.empty()) emit = slots[m.slot].bounds;
                }
                std::vector<Candidate> children = std::move(slots[m.slot].children);
                release(m.slot);
                for (Candidate& child : children) store(std::move(child));
            }
            if (emit) return {Outcome::kEmitted, *emit};
        }
    }

    std::size_t quiet_splits_left;  // keeps the search's own cost in proportion to the page
    FreeSpace space;
    KeyedMaxHeap queue;  // values are slots
    std::vector<Candidate> slots;
    std::vector<std::uint32_t> free_slots;
    std::vector<Member> group;
};

// Defined after LiveSearch: a unique_ptr member needs its pointee complete wherever it may be
// destroyed, which includes the constructor.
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
    // The live search relies on children lying inside their parents, which an inverted obstacle
    // can break.
    if (check_progress_) {
        start_full_search();
    } else {
        live_ = std::make_unique<LiveSearch>(*this);
    }
}

EmptyRectSearch::EmptyRectSearch(EmptyRectSearch&&) noexcept = default;
EmptyRectSearch& EmptyRectSearch::operator=(EmptyRectSearch&&) noexcept = default;
EmptyRectSearch::~EmptyRectSearch() = default;

std::expected<std::optional<EdgeRect>, std::string> EmptyRectSearch::next_empty_rect() {
    if (live_) {
        const LiveSearch::Step step = live_->next(*this);
        if (step.outcome == LiveSearch::Outcome::kEmitted) {
            emitted_.push_back(step.separator);
            return step.separator;
        }
        if (step.outcome == LiveSearch::Outcome::kExhausted) return std::optional<EdgeRect>{};
        // Run the full search up to where the live one stopped; it yields the same separators
        // on the way.
        live_.reset();
        const std::size_t returned = emitted_.size();
        emitted_.clear();
        start_full_search();
        while (emitted_.size() < returned) {
            auto replayed = next_of_full_search();
            if (!replayed || !*replayed) return replayed;  // unreachable: the same search
        }
    }
    return next_of_full_search();
}

std::expected<std::optional<EdgeRect>, std::string> EmptyRectSearch::next_of_full_search() {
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

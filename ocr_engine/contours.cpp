#include "ocr_engine/contours.h"

#include <cstddef>

namespace veilmark::ocr_engine {

namespace {

// Cell marks: 1 untraced text, 2 traced with text to its right, -2 traced with background to its
// right. A -2 mark is what lets the row scan tell that it has left a traced region.
constexpr std::int8_t kTraced = 2;
constexpr std::int8_t kTracedRightEdge = -2;

// Neighbour offsets in clockwise order on the screen, starting upwards.
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kLeft = 6;

class Grid {
  public:
    Grid(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h)
        : stride_(w + 2), cells_((w + 2) * (h + 2), 0) {
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                cells_[(y + 1) * stride_ + x + 1] = mask[y * w + x] != 0 ? 1 : 0;
            }
        }
    }
    std::size_t index(std::size_t x, std::size_t y) const { return y * stride_ + x; }
    std::size_t neighbour(std::size_t cell, int dir) const {
        return cell + static_cast<std::ptrdiff_t>(kDy[dir]) * static_cast<std::ptrdiff_t>(stride_) +
               kDx[dir];
    }
    std::int8_t& at(std::size_t cell) { return cells_[cell]; }
    PointI point(std::size_t cell) const {
        // Grid coordinates minus the one-cell frame are mask coordinates.
        return {static_cast<std::int32_t>(cell % stride_) - 1,
                static_cast<std::int32_t>(cell / stride_) - 1};
    }

  private:
    std::size_t stride_;
    std::vector<std::int8_t> cells_;
};

int direction_between(const Grid& g, std::size_t from, std::size_t to) {
    for (int d = 0; d < 8; ++d) {
        if (g.neighbour(from, d) == to) return d;
    }
    return 0;  // unreachable: callers pass neighbours
}

void mark(Grid& g, std::size_t cell, Contour& contour) {
    if (g.at(cell + 1) == 0) {
        g.at(cell) = kTracedRightEdge;
        contour.push_back(g.point(cell));
    } else if (g.at(cell) == 1) {
        g.at(cell) = kTraced;
        contour.push_back(g.point(cell));
    }
}

Contour follow_border(Grid& g, std::size_t start) {
    Contour contour;
    // First non-zero neighbour clockwise from the left one.
    int found_dir = -1;
    for (int k = 0; k < 8; ++k) {
        const int d = (kLeft + k) % 8;
        if (g.at(g.neighbour(start, d)) != 0) {
            found_dir = d;
            break;
        }
    }
    if (found_dir < 0) {
        g.at(start) = kTracedRightEdge;
        contour.push_back(g.point(start));
        return contour;
    }
    const std::size_t first = g.neighbour(start, found_dir);
    std::size_t prev = first;
    std::size_t cur = start;
    for (;;) {
        // Counter-clockwise from the neighbour after `prev`, ending with `prev` itself.
        const int prev_dir = direction_between(g, cur, prev);
        std::size_t next = prev;
        for (int k = 1; k <= 8; ++k) {
            const int d = (prev_dir - k + 8) % 8;
            const std::size_t n = g.neighbour(cur, d);
            if (g.at(n) != 0) {
                next = n;
                break;
            }
        }
        mark(g, cur, contour);
        if (next == start && cur == first) break;
        prev = cur;
        cur = next;
    }
    return contour;
}

}  // namespace

std::vector<Contour> trace_contours(std::span<const std::uint8_t> mask, std::uint32_t width,
                                    std::uint32_t height) {
    std::vector<Contour> contours;
    const std::size_t w = width;
    const std::size_t h = height;
    if (w == 0 || h == 0 || mask.size() / w < h) return contours;
    Grid g(mask, w, h);
    for (std::size_t y = 1; y <= h; ++y) {
        std::int8_t last = 0;
        for (std::size_t x = 1; x <= w; ++x) {
            const std::size_t cell = g.index(x, y);
            if (g.at(cell) == 1 && g.at(cell - 1) == 0 && last <= 0) {
                contours.push_back(follow_border(g, cell));
            }
            if (g.at(cell) != 0) last = g.at(cell);
        }
    }
    return contours;
}

}  // namespace veilmark::ocr_engine

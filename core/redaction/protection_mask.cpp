/*
 * Turns a list of rectangles into rows of bits by sweeping down the area. The constructor clips
 * each entry, sorts the top and bottom edges, and builds new bits just at rows where an edge lies.
 * Rows in between point to the same bits through `row_bits_`, which `row` reads to hand out a view
 * into `bits_`. Such a view must not outlive the mask.
 */
#include "core/redaction/protection_mask.h"

#include <algorithm>

namespace veilmark {

ProtectionMask::ProtectionMask(std::span<const PixelBounds> protected_list, PixelBounds area)
    : area_(area) {
    if (area.empty()) return;
    // Each entry, cut to the area, starts covering its columns at its top row and stops at its
    // bottom row; a count per column of the entries covering it gives the bits of a row.
    struct Edge {
        std::uint32_t y;
        std::uint32_t x0;
        std::uint32_t x1;
        int delta;
    };
    std::vector<Edge> edges;
    for (const PixelBounds& p : protected_list) {
        const PixelBounds c{std::max(p.x0, area.x0), std::max(p.y0, area.y0),
                            std::min(p.x1, area.x1), std::min(p.y1, area.y1)};
        if (c.empty()) continue;
        edges.push_back({c.y0, c.x0 - area.x0, c.x1 - area.x0, 1});
        edges.push_back({c.y1, c.x0 - area.x0, c.x1 - area.x0, -1});
    }
    if (edges.empty()) return;
    // Order among equal rows does not matter, since all edges of a row are applied before its bits
    // are built.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y < b.y; });

    const std::uint32_t width = area.x1 - area.x0;
    words_ = (std::size_t{width} + 63) / 64;
    row_bits_.assign(area.y1 - area.y0, 0);
    // Holds changes in coverage, not counts, and carries over from edge row to edge row. An entry
    // over columns 2 to 5 adds 1 at 2 and takes 1 off at 5, so the running sum is positive for 2,
    // 3 and 4. The extra slot takes ends at `width`.
    std::vector<std::int64_t> starts(std::size_t{width} + 1, 0);
    std::size_t e = 0;
    while (e < edges.size()) {
        const std::uint32_t y = edges[e].y;
        for (; e < edges.size() && edges[e].y == y; ++e) {
            starts[edges[e].x0] += edges[e].delta;
            starts[edges[e].x1] -= edges[e].delta;
        }
        if (y >= area.y1) break;
        const std::size_t base = bits_.size();
        bits_.resize(base + words_, 0);
        std::int64_t covering = 0;
        bool any = false;
        for (std::uint32_t x = 0; x < width; ++x) {
            covering += starts[x];
            if (covering > 0) {
                bits_[base + x / 64] |= std::uint64_t{1} << (x % 64);
                any = true;
            }
        }
        std::uint32_t index = 0;
        if (any) {
            index = static_cast<std::uint32_t>(base / words_) + 1;
        } else {
            bits_.resize(base);
        }
        const std::uint32_t next_y = e < edges.size() ? std::min(edges[e].y, area.y1) : area.y1;
        // Entries over rows 2 to 5 and 4 to 8 give three runs: 2-3, 4, and 5-7.
        std::fill(row_bits_.begin() + (y - area.y0), row_bits_.begin() + (next_y - area.y0), index);
    }
    if (bits_.empty()) row_bits_.clear();
}

ProtectionMask::Row ProtectionMask::row(std::uint32_t y) const {
    if (row_bits_.empty() || y < area_.y0 || y >= area_.y1) return {};
    const std::uint32_t index = row_bits_[y - area_.y0];
    if (index == 0) return {};
    return {bits_.data() + std::size_t{index - 1} * words_, area_.x0, area_.x1};
}

}  // namespace veilmark

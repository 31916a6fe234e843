/*
 * Turns loose word boxes into ordered lines by first finding the empty rectangles between words.
 * separator_params chains the words once without separators to measure their gaps, find_separators
 * searches with the sizes this gives, and analyze_layout then builds the lines again with the
 * rectangles' vertical mid-lines. The horizontal mid-lines go to group_lines_into_blocks, which
 * pulls the lines of a column together. Lines must be sorted from top to bottom before grouping,
 * because grouping only looks forward through the list.
 */
#include "ocr_engine/layout_analysis.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/numeric.h"
#include "ocr_engine/empty_rects.h"
#include "ocr_engine/text_items.h"
#include "ocr_engine/text_lines.h"

namespace veilmark::ocr_engine {

namespace {

constexpr std::uint32_t kWidthWithoutGaps = 30;

struct LineGeometry {
    float left;
    float right;
    PointF centre;
};

// Reads only the outer words, so the line must not be empty. The centre lies halfway between the
// middle of the first word's left edge and that of the last word's right edge: heights of 15 and
// 18 give 16.5. min and max keep left <= right even if the words are out of order.
LineGeometry geometry_of(const TextLine& line) {
    const RectF f = bounding_rect(line.front());
    const RectF l = bounding_rect(line.back());
    const PointF start{f.left, (f.top + f.bottom) / 2.0f};
    const PointF end{l.right, (l.top + l.bottom) / 2.0f};
    return {std::min(start.x, end.x), std::max(start.x, end.x),
            PointF{(start.x + end.x) / 2.0f, (start.y + end.y) / 2.0f}};
}

bool crosses_any(PointF p, PointF q, std::span<const LineSegment> segments) {
    for (const LineSegment& s : segments) {
        if (segments_cross(p, q, s.start, s.end)) return true;
    }
    return false;
}

}  // namespace

SeparatorParams separator_params(std::span<const OrientedBox> words) {
    SeparatorParams params;
    if (words.empty()) return params;

    std::vector<std::int32_t> gaps;
    for (const TextLine& line : build_text_lines(words, {})) {
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            // Overlapping boxes count as a gap of 0, so they pull the median down instead of being
            // left out.
            const float gap = bounding_rect(line[i + 1]).left - bounding_rect(line[i]).right;
            gaps.push_back(round_to<std::int32_t>(std::max(gap, 0.0f)));
        }
    }
    if (gaps.empty()) {
        params.min_width = kWidthWithoutGaps;
    } else {
        // Gaps of 4, 6, 10 and 12 select index 2, so the minimum width is 3 x 10 = 30.
        sort_spacings(gaps);
        // The upper of the two middle gaps for an even count.
        params.min_width = clamp_to<std::uint32_t>(std::int64_t{3} * gaps[gaps.size() / 2]);
    }

    // Deliberately the middle word of the detection order, not the median height: cheap and
    // stable enough for a lower bound.
    const std::int32_t h = std::max(round_to<std::int32_t>(words[words.size() / 2].height), 0);
    params.min_height = clamp_to<std::uint32_t>(std::int64_t{3} * h);

    RectF bounds = bounding_rect(words[0]);
    params.obstacles.reserve(words.size());
    for (const OrientedBox& w : words) {
        bounds = unite(bounds, bounding_rect(w));
        params.obstacles.push_back(word_rect(w));
    }
    // The search area is the words' joint bounds; page margins outside them are not part of it.
    params.boundary = covering_rect(bounds);
    sort_rects_by_centre(params.obstacles);
    return params;
}

std::expected<std::vector<EdgeRect>, std::string> find_separators(
    std::span<const OrientedBox> words) {
    std::vector<EdgeRect> separators;
    if (words.empty()) return separators;
    SeparatorParams p = separator_params(words);
    // The obstacles move into the search, so p.obstacles must not be read after this.
    EmptyRectSearch search(p.boundary, std::move(p.obstacles), p.min_width, p.min_height,
                           kSeparatorOverlapThreshold);
    while (separators.size() < kMaxSeparators) {
        auto next = search.next_empty_rect();
        if (!next) return std::unexpected(std::move(next.error()));
        // An empty result means that the search has run out, which is not an error.
        if (!*next) break;
        separators.push_back(**next);
    }
    return separators;
}

LineSegment vertical_mid_line(const EdgeRect& r) {
    const auto mx = static_cast<float>((std::int64_t{r.left} + r.right) / 2);
    return {{mx, static_cast<float>(r.top)}, {mx, static_cast<float>(r.bottom)}};
}

LineSegment horizontal_mid_line(const EdgeRect& r) {
    const auto my = static_cast<float>((std::int64_t{r.top} + r.bottom) / 2);
    return {{static_cast<float>(r.left), my}, {static_cast<float>(r.right), my}};
}

std::vector<TextLine> group_lines_into_blocks(std::vector<TextLine> lines,
                                              std::span<const LineSegment> horizontal_mid_lines) {
    std::vector<LineGeometry> geo;
    geo.reserve(lines.size());
    // Measured up front, because lines are moved out below while their geometry is still compared.
    for (const TextLine& line : lines) geo.push_back(geometry_of(line));

    std::vector<TextLine> out;
    out.reserve(lines.size());
    std::vector<bool> taken(lines.size(), false);
    for (std::size_t first = 0; first < lines.size(); ++first) {
        if (taken[first]) continue;
        taken[first] = true;
        out.push_back(std::move(lines[first]));
        std::size_t cur = first;
        // One pass down the list gathers one block; a skipped line stays untaken and starts or
        // joins a later one. With A at x 0-100, B at 200-300 and C at 0-100, and no mid-line
        // between A and C, the order becomes A, C, B.
        for (std::size_t i = first + 1; i < lines.size(); ++i) {
            if (taken[i]) continue;
            // Strict, so lines that merely touch at an edge do not overlap.
            const bool overlaps =
                std::min(geo[cur].right, geo[i].right) > std::max(geo[cur].left, geo[i].left);
            if (!overlaps) continue;
            if (crosses_any(geo[cur].centre, geo[i].centre, horizontal_mid_lines)) continue;
            taken[i] = true;
            out.push_back(std::move(lines[i]));
            cur = i;
        }
    }
    return out;
}

std::expected<std::vector<TextLine>, std::string> analyze_layout(
    std::span<const OrientedBox> words) {
    if (words.empty()) return std::vector<TextLine>{};
    auto separators = find_separators(words);
    if (!separators) return std::unexpected(std::move(separators.error()));

    std::vector<LineSegment> vertical;
    std::vector<LineSegment> horizontal;
    vertical.reserve(separators->size());
    horizontal.reserve(separators->size());
    // Each separator serves both ways, whatever its shape: its vertical mid-line for building
    // lines, its horizontal one for ending blocks.
    for (const EdgeRect& r : *separators) {
        vertical.push_back(vertical_mid_line(r));
        horizontal.push_back(horizontal_mid_line(r));
    }

    std::vector<TextLine> lines = build_text_lines(words, vertical);
    if (auto sorted = sort_lines_by_mid_y(lines); !sorted) return std::unexpected(sorted.error());
    std::vector<TextLine> ordered = group_lines_into_blocks(std::move(lines), horizontal);

    // Cut after ordering, so that the pieces of a line keep its place in reading order: an
    // avatar's initials stay just before the name beside them.
    std::vector<TextLine> out;
    out.reserve(ordered.size());
    for (TextLine& line : ordered) {
        for (TextLine& piece : split_line_by_height(std::move(line)))
            out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace veilmark::ocr_engine

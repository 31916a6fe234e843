#include "ocr_engine/underscores.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "ocr_engine/ink.h"

namespace veilmark::ocr_engine {

void restore_underscores(const GreyInput& grey, const EdgeRect& line,
                         std::vector<EngineChar>& chars) {
    const std::size_t n = chars.size();
    if (n < 3 || grey.width == 0 || grey.height == 0) return;
    if (std::none_of(chars.begin() + 1, chars.end() - 1,
                     [](const EngineChar& c) { return c.ch == U' '; }))
        return;
    const auto page = line_ink(grey, line, chars);
    if (!page) return;
    const float height = page->height();
    const float width = page->width;
    const auto page_height =
        static_cast<std::int32_t>(std::min<std::uint32_t>(grey.height, INT32_MAX));
    const auto page_width =
        static_cast<std::int32_t>(std::min<std::uint32_t>(grey.width, INT32_MAX));
    const auto row_at = [&](float share) {
        return std::clamp(page->row_at(share), 0, page_height);
    };
    const auto ink = [&](std::int32_t x, std::int32_t y) {
        return page->shades.is_ink(
            grey.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
    };
    const std::int32_t search_top = row_at(kUnderscoreTop - kUnderscoreThickness / 2.0f);
    const std::int32_t search_bottom = row_at(1.0f + kUnderscoreBelow);  // exclusive
    const std::int32_t body_top = row_at(0.3f);
    const auto bare_below = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::ceil(kUnderscoreBareBelow * height)));
    const auto max_thickness = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::lround(kUnderscoreThickness * height)));
    const auto min_length = static_cast<std::int32_t>(std::ceil(kMinUnderscore * width));

    // Gaps of one or two spaces: a recogniser may read one underscore as two spaces.
    std::vector<bool> underscore(n, false);
    std::vector<std::size_t> gap_end(n, 0);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (chars[k].ch != U' ' || chars[k - 1].ch == U' ') continue;
        std::size_t m = k;
        while (m < n && chars[m].ch == U' ') ++m;
        if (m == n || m - k > 2) continue;
        gap_end[k] = m;
        const std::int32_t from = std::clamp(centre_x(chars[k - 1].rect), 0, page_width);
        const std::int32_t to = std::clamp(centre_x(chars[m].rect), 0, page_width);
        if (to - from < min_length + 2) continue;
        // The longest run of ink on any searched row strictly between the two middles; a run
        // touching either middle goes on under a letter.
        std::int32_t best_left = 0, best_right = 0, best_row = -1;
        for (std::int32_t y = search_top; y < search_bottom; ++y) {
            for (std::int32_t x = from; x < to;) {
                if (!ink(x, y)) {
                    ++x;
                    continue;
                }
                std::int32_t end = x;
                while (end < to && ink(end, y)) ++end;
                if (x > from && end < to && end - x > best_right - best_left) {
                    best_left = x;
                    best_right = end;
                    best_row = y;
                }
                x = end;
            }
        }
        if (best_row < 0 || best_right - best_left < min_length) continue;
        // Longer is two underscores or more, which a recogniser does not read as spaces.
        if (static_cast<float>(best_right - best_left) > kMaxUnderscore * width) continue;
        // The stroke's rows, and nothing else in its columns' middle half from the letters'
        // bodies down to well below the line: over it would make it a letter's foot, under it
        // the top of the next line's letter.
        const std::int32_t mid_left = best_left + (best_right - best_left) / 4;
        const std::int32_t mid_right = best_right - (best_right - best_left) / 4;
        std::int32_t stroke_top = best_row, stroke_bottom = best_row;
        const auto row_has_stroke = [&](std::int32_t y) {
            for (std::int32_t x = mid_left; x < mid_right; ++x)
                if (!ink(x, y)) return false;
            return true;
        };
        while (stroke_top > 0 && row_has_stroke(stroke_top - 1)) --stroke_top;
        while (stroke_bottom + 1 < page_height && row_has_stroke(stroke_bottom + 1))
            ++stroke_bottom;
        if (stroke_bottom - stroke_top + 1 > max_thickness) continue;
        // Over the stroke only its middle half must be bare (the letters beside it may lean
        // over its ends); under it the whole stroke and a little past it, as a bar's stem may
        // start at its end and a round letter's sides go down just beyond its top.
        const auto bare = [&](std::int32_t y0, std::int32_t y1, std::int32_t x0, std::int32_t x1) {
            for (std::int32_t y = std::max(y0, 0); y < std::min(y1, page_height); ++y)
                for (std::int32_t x = x0; x < x1; ++x)
                    if (ink(x, y)) return false;
            return true;
        };
        const bool alone = bare(body_top, stroke_top - 1, mid_left, mid_right) &&
                           bare(stroke_bottom + 2, stroke_bottom + 2 + bare_below,
                                std::max(best_left - 2, 0), std::min(best_right + 2, page_width));
        underscore[k] = alone;
    }
    std::vector<EngineChar> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (!underscore[k]) {
            out.push_back(chars[k]);
            continue;
        }
        EngineChar c{U'_', chars[k].rect};
        c.rect.right = chars[gap_end[k] - 1].rect.right;
        out.push_back(c);
        k = gap_end[k] - 1;
    }
    chars = std::move(out);
}

}  // namespace veilmark::ocr_engine

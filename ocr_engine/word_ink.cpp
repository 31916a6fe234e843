#include "ocr_engine/word_ink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "ocr_engine/ink.h"

namespace veilmark::ocr_engine {

void fit_words_to_ink(const GreyInput& grey, const EdgeRect& line, std::vector<EngineChar>& chars) {
    const std::size_t n = chars.size();
    const auto page = line_ink(grey, line, chars);
    if (!page) return;
    const std::int32_t band_top = page->row_at(kWordBandTop);
    const std::int32_t band_bottom = page->row_at(kWordBandBottom);
    const auto gap =
        std::max<std::int32_t>(2, static_cast<std::int32_t>(std::lround(kWordGap * page->width)));
    const auto keep = static_cast<std::int32_t>(std::ceil(kKeepGap * page->width));
    const auto has_ink = [&](std::int32_t x) {
        return column_ink(grey, page->shades, x, band_top, band_bottom).has_value();
    };
    // The furthest inked column reached from `from` stepping by `step` (±1) up to `last`
    // (inclusive) without crossing a blank run of `gap` columns; none when the ink runs on to
    // `last`, as then the blank that parts the words is not within reach.
    const auto reach = [&](std::int32_t from, std::int32_t step,
                           std::int32_t last) -> std::optional<std::int32_t> {
        std::int32_t furthest = from;
        std::int32_t blank = 0;
        for (std::int32_t x = from + step; blank < gap; x += step) {
            if ((x - last) * step > 0) return std::nullopt;
            if (has_ink(x)) {
                furthest = x;
                blank = 0;
            } else {
                ++blank;
            }
        }
        return furthest;
    };
    const auto is_space = [&](std::size_t k) { return chars[k].ch == U' '; };
    // The neighbouring word's box edge across the spaces at `k` going by `step`, if any.
    const auto across = [&](std::size_t k, int step) -> std::optional<std::int32_t> {
        // Stepping back past the first character wraps j beyond n, which ends the loop.
        for (std::size_t j = k; j < n; j = step < 0 ? j - 1 : j + 1)
            if (!is_space(j)) return step < 0 ? chars[j].rect.right : chars[j].rect.left;
        return std::nullopt;
    };
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (is_space(k)) continue;
        EdgeRect& box = chars[k].rect;
        if (box.right <= box.left) continue;
        if (is_space(k - 1)) {
            if (const auto edge = across(k - 1, -1); edge && box.left - 1 >= *edge + keep) {
                if (const auto x = reach(box.left, -1, *edge + keep)) box.left = *x;
            }
        }
        if (is_space(k + 1)) {
            if (const auto edge = across(k + 1, 1); edge && box.right <= *edge - keep) {
                if (const auto x = reach(box.right - 1, 1, *edge - keep - 1)) box.right = *x + 1;
            }
        }
    }
}

}  // namespace veilmark::ocr_engine

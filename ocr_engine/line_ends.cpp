#include "ocr_engine/line_ends.h"

#include <algorithm>
#include <cmath>

#include "ocr_engine/ink.h"

namespace veilmark::ocr_engine {

namespace {

// sin of the steepest lean of a box still taken as upright: about four and a half degrees.
// A word box that takes in the first pixels of a run of dashes ("KEY-"), or the tip of a mark
// on the line above, often leans three to four degrees, and a box that short drifts about a
// pixel up or down when stretched.
constexpr float kMaxLean = 0.08f;
// As a share of the band's height: ink that enters the band across its top or bottom edge and
// ends within this much of it is a tip of the line above or below ("key: |" over a key's first
// dashes), not part of this line's marks.
constexpr float kNeighbourTip = 0.25f;

// The ink rows of column x within [top, bottom), without tips of the neighbouring lines. Ink that
// crosses an edge and reaches further in is kept whole, so a rule or an icon still ends a run.
std::optional<InkRows> inner_ink(const GreyInput& grey, const InkShades& shades, std::int32_t x,
                                 std::int32_t top, std::int32_t bottom) {
    const auto ink = column_ink(grey, shades, x, top, bottom);
    if (!ink) return ink;
    const auto tip = static_cast<std::int32_t>(kNeighbourTip * static_cast<float>(bottom - top));
    const auto is_ink = [&](std::int32_t y) {
        return shades.is_ink(grey.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
    };
    std::int32_t first = ink->top;
    std::int32_t last = ink->bottom;
    if (first == top) {
        std::int32_t end = first;
        while (end + 1 <= last && is_ink(end + 1)) ++end;
        if (end < top + tip) first = end + 1;
    }
    if (last == bottom - 1 && last >= first) {
        std::int32_t start = last;
        while (start - 1 >= first && is_ink(start - 1)) --start;
        if (start >= bottom - tip) last = start - 1;
    }
    if (first > last) return std::nullopt;
    return column_ink(grey, shades, x, first, last + 1);
}

}  // namespace

std::optional<float> thin_marks_edge(const GreyInput& grey, const RectF& box, Side side) {
    const float height = box.bottom - box.top;
    if (!(height >= 4.0f) || !(box.right > box.left) || grey.width == 0 || grey.height == 0)
        return std::nullopt;
    const auto clamp_x = [&](float x) {
        return static_cast<std::int32_t>(std::clamp(x, 0.0f, static_cast<float>(grey.width)));
    };
    const auto clamp_y = [&](float y) {
        return static_cast<std::int32_t>(std::clamp(y, 0.0f, static_cast<float>(grey.height)));
    };
    // A box's top and bottom rows may hold the tips of the lines above and below.
    const float trim = 0.05f * height;
    const EdgeRect band{clamp_x(std::ceil(box.left)), clamp_y(std::ceil(box.top + trim)),
                        clamp_x(std::floor(box.right)), clamp_y(std::floor(box.bottom - trim))};
    if (band.right <= band.left || band.bottom <= band.top) return std::nullopt;
    const auto shades = ink_shades(grey, band);
    if (!shades) return std::nullopt;

    const std::int32_t step = side == Side::Left ? -1 : 1;
    const std::int32_t start = side == Side::Left ? band.left - 1 : band.right;
    const auto max_gap = static_cast<std::int32_t>(kMaxMarkGap * height);
    const auto max_run = static_cast<std::int32_t>(kMaxMarkRun * height);
    const auto max_thickness = static_cast<std::int32_t>(kThinMarkHeight * height);

    // Ink is taken a stroke at a time (columns of ink without a pause), so that a letter or an
    // icon whose first columns are still thin adds none of them.
    std::int32_t ink_top = band.bottom;  // rows of the ink taken so far
    std::int32_t ink_bottom = band.top - 1;
    std::int32_t stroke_top = band.bottom;  // rows of the stroke being read
    std::int32_t stroke_bottom = band.top - 1;
    std::optional<std::int32_t> last_ink;  // outermost column of the ink taken so far
    std::optional<std::int32_t> stroke_end;
    std::int32_t gap = 0;
    for (std::int32_t x = start, run = 0;; x += step, ++run) {
        if (run > max_run) return std::nullopt;
        const bool inside = x >= 0 && x < static_cast<std::int32_t>(grey.width);
        if (const auto ink = inner_ink(grey, *shades, x, band.top, band.bottom)) {
            stroke_top = std::min(stroke_top, ink->top);
            stroke_bottom = std::max(stroke_bottom, ink->bottom);
            if (std::max(ink_bottom, stroke_bottom) - std::min(ink_top, stroke_top) + 1 >
                max_thickness)
                break;
            stroke_end = x;
            gap = 0;
            continue;
        }
        if (stroke_end) {
            ink_top = std::min(ink_top, stroke_top);
            ink_bottom = std::max(ink_bottom, stroke_bottom);
            last_ink = stroke_end;
            stroke_end.reset();
            stroke_top = band.bottom;
            stroke_bottom = band.top - 1;
        }
        if (!inside) {
            // Marks that run into the page's edge may go on beyond it.
            if (gap == 0 && last_ink) return std::nullopt;
            break;
        }
        if (++gap > max_gap) break;
    }
    if (!last_ink) return std::nullopt;
    const float margin = kMarkMargin * height;
    if (side == Side::Left) return std::max(0.0f, static_cast<float>(*last_ink) - margin);
    return std::min(static_cast<float>(grey.width), static_cast<float>(*last_ink + 1) + margin);
}

void extend_line_ends(const GreyInput& grey, std::span<TextLine> lines) {
    const auto stretch = [&](OrientedBox& box, Side side) {
        // Upright boxes only (a detector's boxes lean by a degree or so); which of the box's
        // sides runs along the line depends on its up.
        const bool up_is_y = std::fabs(box.up_x) <= kMaxLean;
        const bool up_is_x = std::fabs(box.up_y) <= kMaxLean;
        if (!up_is_y && !up_is_x) return;
        const RectF r = bounding_rect(box);
        const auto edge = thin_marks_edge(grey, r, side);
        if (!edge) return;
        const float grow = side == Side::Left ? r.left - *edge : *edge - r.right;
        if (!(grow > 0.0f)) return;
        (up_is_y ? box.width : box.height) += grow;
        box.cx += side == Side::Left ? -grow / 2.0f : grow / 2.0f;
    };
    for (TextLine& line : lines) {
        if (line.empty()) continue;
        stretch(line.front(), Side::Left);
        stretch(line.back(), Side::Right);
    }
}

}  // namespace veilmark::ocr_engine

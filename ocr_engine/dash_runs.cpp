#include "ocr_engine/dash_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "ocr_engine/ink.h"

namespace veilmark::ocr_engine {

namespace {

constexpr char32_t kDash = U'-';

struct Stroke {
    std::int32_t left = 0;
    std::int32_t right = 0;  // exclusive
    std::int32_t top = 0;
    std::int32_t bottom = 0;  // inclusive
};

// Median width of the line's letters, or none when too few letters say it.
std::optional<float> char_width(const std::vector<EngineChar>& chars) {
    std::vector<std::int64_t> widths;
    for (const EngineChar& c : chars) {
        if (c.ch != U' ' && c.ch != kDash && c.rect.width() > 0) widths.push_back(c.rect.width());
    }
    if (widths.size() < kMinLettersForWidth) return std::nullopt;
    auto mid = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
    std::nth_element(widths.begin(), mid, widths.end());
    return static_cast<float>(*mid);
}

// Runs of dashes take in the spaces around them: a recogniser may read a bar of dashes as a gap.
// A dot between two dashes is taken in too: a short dash read as a dot ("--.--") breaks the run,
// and the page tells a dash from a dot.
bool in_run(std::span<const EngineChar> chars, std::size_t k) {
    const char32_t ch = chars[k].ch;
    if (ch == kDash || ch == U' ') return true;
    return ch == U'.' && k > 0 && k + 1 < chars.size() && chars[k - 1].ch == kDash &&
           chars[k + 1].ch == kDash;
}

std::int32_t centre_x(const EdgeRect& r) {
    return static_cast<std::int32_t>((std::int64_t{r.left} + r.right) / 2);
}

// What a dash looks like in one line of the page.
struct DashLook {
    const GreyInput& grey;
    InkShades shades;
    float width = 0.0f;         // of the line's characters
    std::int32_t scan_top = 0;  // rows searched for ink
    std::int32_t scan_bottom = 0;
    float band_top = 0.0f;  // where a dash's middle may lie
    float band_bottom = 0.0f;
    std::int32_t max_thickness = 0;

    // A column's ink that could belong to a dash.
    bool dash_column(const InkRows& ink) const {
        if (ink.bottom - ink.top + 1 > max_thickness) return false;
        const float middle = static_cast<float>(ink.top + ink.bottom) / 2.0f;
        return middle >= band_top && middle <= band_bottom;
    }

    // Dots, commas and the ticks of quotes are thin too, but no longer than thick.
    bool is_dash(const Stroke& s) const {
        const std::int32_t length = s.right - s.left;
        const std::int32_t thickness = s.bottom - s.top + 1;
        return static_cast<float>(length) >= kMinDash * width && thickness <= max_thickness &&
               length >= kMinDashAspect * thickness;
    }

    std::size_t dashes_in(const Stroke& s) const {
        const float length = static_cast<float>(s.right - s.left);
        return length >= kJoinedBar * width ? static_cast<std::size_t>(std::lround(length / width))
                                            : 1;
    }

    // The dashes' strokes in columns [from, to). A dash stands apart, with bare columns on both
    // sides; the crossbar of a 4, an e or a t is as thin and level but joins the rest of its
    // letter. The dashes of one run share their rows, and the longest stroke sets them.
    std::vector<Stroke> strokes(std::int32_t from, std::int32_t to) const {
        std::vector<Stroke> found;
        std::optional<Stroke> stroke;
        bool bare_before = false;  // column x - 1 shows no ink
        bool stroke_bare_before = false;
        for (std::int32_t x = from; x <= to; ++x) {
            const auto ink = x < to ? column_ink(grey, shades, x, scan_top, scan_bottom)
                                    : std::optional<InkRows>{};
            if (ink && dash_column(*ink)) {
                if (!stroke) {
                    stroke = Stroke{x, x + 1, ink->top, ink->bottom};
                    stroke_bare_before = bare_before;
                }
                stroke->top = std::min(stroke->top, ink->top);
                stroke->bottom = std::max(stroke->bottom, ink->bottom);
                stroke->right = x + 1;
                bare_before = false;
                continue;
            }
            const bool bare = !ink && x < to;
            if (stroke && bare && stroke_bare_before && is_dash(*stroke)) found.push_back(*stroke);
            stroke.reset();
            bare_before = bare;
        }
        if (found.empty()) return found;
        const Stroke longest = *std::max_element(
            found.begin(), found.end(),
            [](const Stroke& a, const Stroke& b) { return a.right - a.left < b.right - b.left; });
        std::erase_if(found, [&](const Stroke& s) {
            return s.bottom < longest.top || s.top > longest.bottom;
        });
        return found;
    }
};

}  // namespace

void recount_dash_runs(const GreyInput& grey, const EdgeRect& line,
                       std::vector<EngineChar>& chars) {
    if (std::none_of(chars.begin(), chars.end(),
                     [](const EngineChar& c) { return c.ch == kDash || c.ch == U' '; }))
        return;
    const auto width = char_width(chars);
    if (!width || *width < 2.0f) return;
    std::int32_t top = chars.front().rect.top;
    std::int32_t bottom = chars.front().rect.bottom;
    for (const EngineChar& c : chars) {
        top = std::min(top, c.rect.top);
        bottom = std::max(bottom, c.rect.bottom);
    }
    const auto height = static_cast<float>(std::int64_t{bottom} - top);
    if (!(height >= 6.0f)) return;
    const auto shades = ink_shades(grey, {line.left, top, line.right, bottom});
    if (!shades) return;

    // A line's rectangle often takes in the tips of the lines above and below.
    const auto at = [&](float share) {
        return static_cast<std::int32_t>(std::lround(static_cast<float>(top) + share * height));
    };
    const DashLook look{grey,
                        *shades,
                        *width,
                        at(kLineMargin),
                        at(1.0f - kLineMargin),
                        static_cast<float>(top) + kDashBandTop * height,
                        static_cast<float>(top) + kDashBandBottom * height,
                        std::max<std::int32_t>(1, std::lround(kDashThickness * height))};
    std::vector<EngineChar> out;
    out.reserve(chars.size());
    const std::size_t n = chars.size();
    for (std::size_t i = 0; i < n;) {
        if (!in_run(chars, i)) {
            out.push_back(chars[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < n && in_run(chars, j)) ++j;
        const auto dashes_read = static_cast<std::size_t>(
            std::count_if(chars.begin() + static_cast<std::ptrdiff_t>(i),
                          chars.begin() + static_cast<std::ptrdiff_t>(j),
                          [](const EngineChar& c) { return c.ch == kDash; }));
        const bool spaced = dashes_read < j - i;
        // A character's rectangle starts where the recogniser saw it, often inside the glyph,
        // so the run's ink may reach into the middle of its neighbours; their own strokes are
        // taller than a dash and end the search there. Before the line's first character the
        // ink may start up to two characters earlier.
        const std::int32_t from =
            i > 0 ? centre_x(chars[i - 1].rect)
                  : std::max(line.left, chars[i].rect.left -
                                            static_cast<std::int32_t>(std::lround(2.0f * *width)));
        const std::int32_t to = j < n ? centre_x(chars[j].rect) : chars[j - 1].rect.right;

        const std::vector<Stroke> strokes = look.strokes(from, to);
        std::size_t count = 0;
        for (const Stroke& s : strokes) count += look.dashes_in(s);
        if (count == 0 || count == dashes_read) {
            out.insert(out.end(), chars.begin() + static_cast<std::ptrdiff_t>(i),
                       chars.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
            continue;
        }
        // The page's dashes, each stroke's spread evenly over it. Spaces the recogniser saw in
        // the run are kept where the page leaves room for them.
        const std::int32_t char_top = chars[i].rect.top;
        const std::int32_t char_bottom = chars[i].rect.bottom;
        const auto emit = [&](char32_t ch, std::int32_t left, std::int32_t right) {
            out.push_back({ch, {left, char_top, right, char_bottom}});
        };
        const float half = 0.5f * *width;
        if (spaced && chars[i].ch == U' ' &&
            static_cast<float>(strokes.front().left - chars[i].rect.left) >= half)
            emit(U' ', chars[i].rect.left, strokes.front().left);
        for (std::size_t k = 0; k < strokes.size(); ++k) {
            const Stroke& s = strokes[k];
            if (spaced && k > 0 && static_cast<float>(s.left - strokes[k - 1].right) >= *width)
                emit(U' ', strokes[k - 1].right, s.left);
            const std::size_t dashes = look.dashes_in(s);
            const double step = static_cast<double>(s.right - s.left) / static_cast<double>(dashes);
            for (std::size_t d = 0; d < dashes; ++d) {
                emit(kDash, s.left + static_cast<std::int32_t>(std::lround(step * d)),
                     s.left + static_cast<std::int32_t>(std::lround(step * (d + 1))));
            }
        }
        const std::int32_t run_end = j < n ? chars[j].rect.left : chars[j - 1].rect.right;
        if (spaced && chars[j - 1].ch == U' ' &&
            static_cast<float>(run_end - strokes.back().right) >= half)
            emit(U' ', strokes.back().right, run_end);
        i = j;
    }
    chars = std::move(out);
}

}  // namespace veilmark::ocr_engine

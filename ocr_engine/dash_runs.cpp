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

// Runs of dashes take in the spaces around them: a recogniser may read a bar of dashes as a gap.
// A dot between two dashes is taken in too: a short dash read as a dot ("--.--") breaks the run,
// and the page tells a dash from a dot.
bool in_run(std::span<const EngineChar> chars, std::size_t k) {
    const char32_t ch = chars[k].ch;
    if (ch == kDash || ch == U' ') return true;
    return ch == U'.' && k > 0 && k + 1 < chars.size() && chars[k - 1].ch == kDash &&
           chars[k + 1].ch == kDash;
}

// Marks a recogniser reads for a dash at the edge of a run: "KEY.-----", "~----BEGIN",
// "KEY--=-". An equals sign's two bars never pass for one dash on the page.
bool mistaken_for_dash(char32_t ch) {
    return ch == U'.' || ch == U'~' || ch == U'_' || ch == U':' || ch == U'=';
}

// Marks a recogniser reads for a line's first dash when the foot of a bar on the line above
// reaches down over it: "key: |" over "-----BEGIN" comes out "L-BEGIN" or "1--BEGIN". The page
// shows the dash alone on the line's rows, with the bar cut off at their top.
bool stem_over_dash(char32_t ch) {
    return ch == U'1' || ch == U'l' || ch == U'I' || ch == U'i' || ch == U'L' || ch == U'|';
}

std::int32_t centre_x(const Stroke& s) {
    return centre_x(EdgeRect{s.left, s.top, s.right, s.bottom});
}

// Whether the columns searched for dashes end at a character's middle on the left and on the
// right. There a dash lies wholly inside them: past the middle of a character lie its own marks
// (the foot of a 1, the bar of a +, the wave of a ~). Where they end at the line's end, the
// dash's middle lying inside them is enough.
struct Ends {
    bool left_letter = false;
    bool right_letter = false;
};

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

    bool in_band(const Stroke& s) const {
        const float middle = static_cast<float>(s.top + s.bottom) / 2.0f;
        return middle >= band_top && middle <= band_bottom;
    }

    // Dots, commas and the ticks of quotes are thin too, but no longer than thick.
    bool is_dash(const Stroke& s) const {
        const std::int32_t length = s.right - s.left;
        const std::int32_t thickness = s.bottom - s.top + 1;
        return length >= kMinDashPixels && static_cast<float>(length) >= kMinDash * width &&
               thickness <= max_thickness && length >= kMinDashAspect * thickness && in_band(s);
    }

    // A dash a pixel short of kMinDashPixels: a full stop may look the same, so it counts only
    // where a run of whole dashes leaves room for it.
    bool is_short_dash(const Stroke& s) const {
        return s.right - s.left == kMinDashPixels - 1 && s.bottom == s.top && in_band(s);
    }

    std::size_t dashes_in(const Stroke& s) const {
        const float length = static_cast<float>(s.right - s.left);
        return length >= kJoinedBar * width ? static_cast<std::size_t>(std::lround(length / width))
                                            : 1;
    }

    // The dashes' strokes in columns [from, to), as `ends` says. A dash is a mark of its own:
    // the crossbar of a 4, an e or a t is as thin and level but joins the rest of its letter. So
    // the page's ink is taken apart into touching pieces, over a character more on each side so
    // that the letters next to the run are seen whole. Going by touch rather than by bare columns
    // keeps a dash that shares columns with a letter leaning over it (the arm of a Y) or with a
    // tail of the next line. The dashes of one run share their rows, and the longest sets them.
    std::vector<Stroke> strokes(std::int32_t from, std::int32_t to, Ends ends) const {
        const auto page_width = static_cast<std::int32_t>(
            std::min<std::uint32_t>(grey.width, static_cast<std::uint32_t>(INT32_MAX)));
        const auto page_height = static_cast<std::int32_t>(
            std::min<std::uint32_t>(grey.height, static_cast<std::uint32_t>(INT32_MAX)));
        const auto pad = static_cast<std::int32_t>(std::lround(width));
        const std::int32_t left = std::clamp(from - pad, 0, page_width);
        const std::int32_t right = std::clamp(to + pad, 0, page_width);
        const std::int32_t top = std::clamp(scan_top, 0, page_height);
        const std::int32_t bottom = std::clamp(scan_bottom, 0, page_height);
        if (right <= left || bottom <= top) return {};
        const auto cols = static_cast<std::size_t>(right - left);
        const auto rows = static_cast<std::size_t>(bottom - top);
        enum : std::uint8_t { kBare, kInk, kTaken };
        std::vector<std::uint8_t> state(cols * rows, kBare);
        for (std::size_t y = 0; y < rows; ++y) {
            for (std::size_t x = 0; x < cols; ++x) {
                if (shades.is_ink(grey.at(static_cast<std::uint32_t>(left) + x,
                                          static_cast<std::uint32_t>(top) + y)))
                    state[y * cols + x] = kInk;
            }
        }
        struct Piece {
            Stroke bounds;
            bool cut_off = false;
            bool candidate = false;
            bool short_candidate = false;
        };
        std::vector<Piece> pieces;
        std::vector<std::size_t> pending;
        for (std::size_t seed = 0; seed < state.size(); ++seed) {
            if (state[seed] != kInk) continue;
            state[seed] = kTaken;
            pending.assign(1, seed);
            std::size_t x0 = seed % cols, x1 = x0, y0 = seed / cols, y1 = y0;
            while (!pending.empty()) {
                const std::size_t at = pending.back();
                pending.pop_back();
                const std::size_t x = at % cols, y = at / cols;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
                for (std::size_t ny = y == 0 ? 0 : y - 1; ny <= y + 1 && ny < rows; ++ny) {
                    for (std::size_t nx = x == 0 ? 0 : x - 1; nx <= x + 1 && nx < cols; ++nx) {
                        if (state[ny * cols + nx] != kInk) continue;
                        state[ny * cols + nx] = kTaken;
                        pending.push_back(ny * cols + nx);
                    }
                }
            }
            Piece piece{{left + static_cast<std::int32_t>(x0),
                         left + static_cast<std::int32_t>(x1) + 1,
                         top + static_cast<std::int32_t>(y0), top + static_cast<std::int32_t>(y1)}};
            const Stroke& b = piece.bounds;
            // Pieces at the searched rows' top or bottom are often the ends of the next lines'
            // letters, cut off; a piece cut by the searched columns may go on as a letter or a
            // rule.
            piece.cut_off = y0 == 0 || y1 + 1 == rows;
            const bool cut = (x0 == 0 && left > 0) || (x1 + 1 == cols && right < page_width);
            const std::int32_t middle = centre_x(b);
            const bool placed = !cut && middle >= from && middle < to &&
                                (!ends.left_letter || b.left >= from) &&
                                (!ends.right_letter || b.right <= to);
            piece.candidate = placed && is_dash(b);
            piece.short_candidate = placed && is_short_dash(b);
            pieces.push_back(piece);
        }
        // A dash stands apart: other ink over or under its middle makes it a part of something
        // else (the foot of a 1 come loose from its stem, a bar of an =). A letter leaning over
        // a dash takes only an end of it, and the tails of other lines come in at the searched
        // rows' edges and do not count.
        const auto alone = [&](const Piece& piece) {
            const Stroke& s = piece.bounds;
            const std::int32_t quarter = (s.right - s.left) / 4;
            return std::none_of(pieces.begin(), pieces.end(), [&](const Piece& other) {
                return &other != &piece && !other.cut_off &&
                       other.bounds.left < s.right - quarter &&
                       other.bounds.right > s.left + quarter;
            });
        };
        std::vector<Stroke> found;
        for (const Piece& piece : pieces) {
            if (piece.candidate && alone(piece)) found.push_back(piece.bounds);
        }
        if (found.empty()) return found;
        std::sort(found.begin(), found.end(),
                  [](const Stroke& a, const Stroke& b) { return a.left < b.left; });
        const Stroke longest = *std::max_element(
            found.begin(), found.end(),
            [](const Stroke& a, const Stroke& b) { return a.right - a.left < b.right - b.left; });
        const auto off_rows = [&](const Stroke& s) {
            return s.bottom < longest.top || s.top > longest.bottom;
        };
        std::erase_if(found, off_rows);

        // In small text one dash of a run may come out a pixel short, no longer than a full
        // stop. Such a mark is a dash only where the run's own rhythm wants one, on the rows of
        // its dashes: in the middle of a gap twice the run's step, or a step before or after
        // the run.
        if (found.size() < 3) return found;
        std::int32_t step = INT32_MAX;
        for (std::size_t k = 1; k < found.size(); ++k)
            step = std::min(step, centre_x(found[k]) - centre_x(found[k - 1]));
        if (step <= kMinDashPixels) return found;
        std::vector<std::int32_t> wanted{centre_x(found.front()) - step,
                                         centre_x(found.back()) + step};
        for (std::size_t k = 1; k < found.size(); ++k) {
            const std::int32_t a = centre_x(found[k - 1]);
            const std::int32_t b = centre_x(found[k]);
            if (4 * (b - a) >= 7 * step && 4 * (b - a) <= 9 * step) wanted.push_back((a + b) / 2);
        }
        std::vector<Stroke> missing;
        for (const std::int32_t at : wanted) {
            for (const Piece& piece : pieces) {
                const Stroke& s = piece.bounds;
                if (!piece.short_candidate || off_rows(s) || !alone(piece)) continue;
                if (4 * std::abs(centre_x(s) - at) <= step) {
                    missing.push_back(s);
                    break;
                }
            }
        }
        if (missing.empty()) return found;
        found.insert(found.end(), missing.begin(), missing.end());
        std::sort(found.begin(), found.end(),
                  [](const Stroke& a, const Stroke& b) { return a.left < b.left; });
        return found;
    }
};

}  // namespace

void recount_dash_runs(const GreyInput& grey, const EdgeRect& line,
                       std::vector<EngineChar>& chars) {
    if (std::none_of(chars.begin(), chars.end(),
                     [](const EngineChar& c) { return c.ch == kDash || c.ch == U' '; }) &&
        chars.back().ch != U'.')
        return;
    const auto page = line_ink(grey, line, chars);
    if (!page) return;
    const std::int32_t top = page->top;
    const float height = page->height();
    const float width = page->width;

    // A line's rectangle often takes in the tips of the lines above and below.
    const auto at = [&](float share) { return page->row_at(share); };
    const DashLook look{grey,
                        page->shades,
                        width,
                        at(kLineMargin),
                        at(1.0f - kLineMargin),
                        static_cast<float>(top) + kDashBandTop * height,
                        static_cast<float>(top) + kDashBandBottom * height,
                        std::max<std::int32_t>(1, std::lround(kDashThickness * height))};
    const std::size_t n = chars.size();
    // Such a mark beside a dash, or a full stop ending the line (a whole run read as one), is a
    // dash where the page shows one under it; else it stays. A tilde ending a line is left
    // alone: small, it looks like a dash on the page too. Forwards and then backwards, so that
    // marks in a row ("~~---") are taken one after the other.
    const auto take_mark = [&](std::size_t k) {
        EngineChar& c = chars[k];
        const bool beside_dash =
            (k > 0 && chars[k - 1].ch == kDash) || (k + 1 < n && chars[k + 1].ch == kDash);
        const bool mistaken = mistaken_for_dash(c.ch) || (k == 0 && stem_over_dash(c.ch));
        if (!mistaken || !(beside_dash || (k + 1 == n && c.ch == U'.'))) return;
        const std::int32_t from = k > 0 ? centre_x(chars[k - 1].rect) : line.left;
        const std::int32_t to = k + 1 < n ? centre_x(chars[k + 1].rect) : line.right;
        const std::vector<Stroke> under = look.strokes(from, to, {k > 0, k + 1 < n});
        if (std::any_of(under.begin(), under.end(), [&](const Stroke& s) {
                const std::int32_t middle = centre_x(s);
                return middle >= c.rect.left && middle < c.rect.right;
            }))
            c.ch = kDash;
    };
    for (std::size_t k = 0; k < n; ++k) take_mark(k);
    for (std::size_t k = n; k-- > 0;) take_mark(k);
    std::vector<EngineChar> out;
    out.reserve(chars.size());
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
        // so the run's ink may reach into the middle of its neighbours; a dash belongs to the
        // run when its own middle lies between theirs. Before the line's first character and
        // past its last, the run reaches to the line's own bounds: a recogniser may leave out
        // several dashes at the start of its view, and the boxes were already stretched over
        // the line's thin marks and no further.
        const std::int32_t from = i > 0 ? centre_x(chars[i - 1].rect) : line.left;
        const std::int32_t to =
            j < n ? centre_x(chars[j].rect) : std::max(chars[j - 1].rect.right, line.right);

        const std::vector<Stroke> strokes = look.strokes(from, to, {i > 0, j < n});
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
        const float half = 0.5f * width;
        if (spaced && chars[i].ch == U' ' &&
            static_cast<float>(strokes.front().left - chars[i].rect.left) >= half)
            emit(U' ', chars[i].rect.left, strokes.front().left);
        for (std::size_t k = 0; k < strokes.size(); ++k) {
            const Stroke& s = strokes[k];
            if (spaced && k > 0 && static_cast<float>(s.left - strokes[k - 1].right) >= width)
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

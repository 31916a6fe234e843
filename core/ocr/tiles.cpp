#include "core/ocr/tiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/numeric.h"
#include "core/ocr/duplicates.h"

namespace veilmark {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Share of the smaller height two pieces must overlap vertically to belong to one text row.
constexpr double kSameRowShare = 0.5;

// The middle of the overlap between tile i and tile i + 1.
double border(const std::vector<TileLines>& tiles, std::size_t i) {
    return (tiles[i + 1].begin + tiles[i].end) / 2.0;
}

double centre_x(const PixelRect& r) {
    return r.x + r.w / 2.0;
}

double centre_y(const PixelRect& r) {
    return r.y + r.h / 2.0;
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    const double x0 = std::min(a.x, b.x);
    const double y0 = std::min(a.y, b.y);
    const double x1 = std::max(a.x + a.w, b.x + b.w);
    const double y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

double vertical_share(const PixelRect& a, const PixelRect& b) {
    const double v = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    const double m = std::min(a.h, b.h);
    return m > 0.0 ? v / m : 0.0;
}

// The slack or guard at the border after tile i: `wanted`, but never so much of the overlap
// that a line cut by a tile's edge could reach the band both tiles keep.
double within_overlap(const std::vector<TileLines>& tiles, std::size_t i, double wanted,
                      double share) {
    return std::min(wanted, (tiles[i].end - tiles[i + 1].begin) * share);
}

std::vector<OcrLine> merge_rows(std::vector<TileLines>& tiles, double slack, double duplicate_iou) {
    std::vector<OcrLine> out;
    // Where each tile's kept lines begin in `out`.
    std::vector<std::size_t> kept_from;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const double top = i > 0 ? border(tiles, i - 1) : -kInfinity;
        const double bottom = i + 1 < tiles.size() ? border(tiles, i) : kInfinity;
        const double top_slack = i > 0 ? within_overlap(tiles, i - 1, slack, 0.125) : 0.0;
        const double bottom_slack =
            i + 1 < tiles.size() ? within_overlap(tiles, i, slack, 0.125) : 0.0;
        // The earlier tiles that overlap this one: a line near the border may have been kept
        // from any of them.
        std::size_t earliest = i;
        while (earliest > 0 && tiles[earliest - 1].end > tiles[i].begin) --earliest;
        const std::size_t earlier_begin = earliest < i ? kept_from[earliest] : out.size();
        kept_from.push_back(out.size());
        const std::size_t own_begin = out.size();
        for (OcrLine& line : tiles[i].lines) {
            const double c = centre_y(line.bbox);
            if (c < top - top_slack || c >= bottom + bottom_slack) continue;
            // Near the upper border both tiles keep the line; the earlier reading stands.
            if (c < top + top_slack &&
                duplicates_kept_lines(
                    line,
                    std::span<const OcrLine>(out).subspan(earlier_begin, own_begin - earlier_begin),
                    duplicate_iou))
                continue;
            out.push_back(std::move(line));
        }
    }
    return out;
}

// One character of a line: its UTF-8 bytes and its box.
struct Glyph {
    std::string bytes;
    PixelRect box;

    bool is_space() const { return bytes == " "; }
};

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

std::vector<Glyph> glyphs_of(const OcrLine& line) {
    std::vector<Glyph> out;
    const std::size_t n = std::min(line.text.size(), line.char_boxes.size());
    for (std::size_t i = 0; i < n;) {
        const std::size_t len =
            std::min(utf8_length(static_cast<unsigned char>(line.text[i])), n - i);
        out.push_back({line.text.substr(i, len), line.char_boxes[i]});
        i += len;
    }
    return out;
}

// A line or the joined pieces of one row, while strips are merged. Its last characters come
// from `reading`, the whole line as the last strip read it: glyphs[from..] are reading[first..].
struct Piece {
    std::vector<Glyph> glyphs;
    std::vector<Glyph> reading;
    std::size_t from = 0;
    std::size_t first = 0;
    // The reading runs on past the strip's share: the next strip holds the rest.
    bool open_right = false;
    // How far right the strip of `reading` reads whole characters.
    double reach_right = 0.0;
    // Characters were dropped or joined, so the line is made anew from `glyphs`.
    bool changed = false;
    OcrLine source;

    PixelRect tail_box() const {
        if (glyphs.empty()) return {};
        PixelRect box = glyphs[std::min(from, glyphs.size() - 1)].box;
        for (std::size_t i = from; i < glyphs.size(); ++i) box = unite(box, glyphs[i].box);
        return box;
    }
};

struct Seam {
    double middle = 0.0;
    // Where both strips read whole characters.
    double lo = 0.0;
    double hi = 0.0;
};

// The visible characters whose centres lie where both strips read whole characters.
std::vector<std::size_t> in_seam(const std::vector<Glyph>& glyphs, const Seam& seam) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const double c = centre_x(glyphs[i].box);
        if (!glyphs[i].is_space() && c >= seam.lo && c <= seam.hi) out.push_back(i);
    }
    return out;
}

// The character pair (index in left, index in right) at which two readings of one row are
// joined: the same character at the same place within the seam (their centres less than half a
// character apart), nearest its middle.
std::optional<std::pair<std::size_t, std::size_t>> seam_pair(const std::vector<Glyph>& left,
                                                             const std::vector<Glyph>& right,
                                                             const Seam& seam) {
    std::optional<std::pair<std::size_t, std::size_t>> best;
    double best_distance = kInfinity;
    const std::vector<std::size_t> right_in = in_seam(right, seam);
    for (std::size_t a : in_seam(left, seam)) {
        const Glyph& g = left[a];
        const double ca = centre_x(g.box);
        for (std::size_t b : right_in) {
            const Glyph& h = right[b];
            if (h.bytes != g.bytes) continue;
            if (std::fabs(ca - centre_x(h.box)) > 0.5 * std::max(g.box.w, h.box.w)) continue;
            const double d = std::fabs(ca - seam.middle);
            if (d < best_distance) {
                best_distance = d;
                best = std::pair{a, b};
            }
        }
    }
    return best;
}

double median_width(const std::vector<Glyph>& glyphs) {
    std::vector<double> widths;
    for (const Glyph& g : glyphs) {
        if (!g.is_space() && g.box.w > 0.0) widths.push_back(g.box.w);
    }
    if (widths.empty()) return 0.0;
    std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
    return widths[widths.size() / 2];
}

// Puts `right` (a piece of the next strip, open to the left) after `left`.
void join(Piece& left, Piece right, const Seam& seam) {
    const auto pair = seam_pair(left.reading, right.reading, seam);
    std::vector<Glyph> glyphs(left.glyphs.begin(),
                              left.glyphs.begin() + static_cast<std::ptrdiff_t>(left.from));
    std::size_t right_from = right.first;
    // The pair may lie on either side of the border: each reading gives the characters on its
    // side of the pair, wherever the border fell.
    if (pair && pair->first + 1 >= left.first && pair->second < right.first + right.glyphs.size()) {
        glyphs.insert(glyphs.end(), left.reading.begin() + static_cast<std::ptrdiff_t>(left.first),
                      left.reading.begin() + static_cast<std::ptrdiff_t>(pair->first) + 1);
        right_from = pair->second + 1;
    } else {
        glyphs.insert(glyphs.end(), left.glyphs.begin() + static_cast<std::ptrdiff_t>(left.from),
                      left.glyphs.end());
        // The same character read on both sides of the border is kept once.
        if (!glyphs.empty() && !right.glyphs.empty()) {
            const Glyph& a = glyphs.back();
            const Glyph& b = right.glyphs.front();
            const double o =
                std::min(a.box.x + a.box.w, b.box.x + b.box.w) - std::max(a.box.x, b.box.x);
            if (a.bytes == b.bytes && o > 0.5 * std::min(a.box.w, b.box.w)) ++right_from;
        }
        // A word gap at the border keeps its space, by the rule spaces are kept by in a line.
        if (!glyphs.empty() && right_from < right.first + right.glyphs.size()) {
            const Glyph& a = glyphs.back();
            const Glyph& b = right.reading[right_from];
            const double gap = b.box.x - (a.box.x + a.box.w);
            std::vector<Glyph> both = glyphs;
            both.insert(both.end(), right.glyphs.begin(), right.glyphs.end());
            if (!a.is_space() && !b.is_space() && gap > 0.0 && gap >= 0.6 * median_width(both))
                glyphs.push_back({" ", {a.box.x + a.box.w, a.box.y, gap, a.box.h}});
        }
    }
    const std::size_t from = glyphs.size();
    const std::size_t right_end = right.first + right.glyphs.size();
    for (std::size_t i = right_from; i < right_end; ++i) glyphs.push_back(right.reading[i]);
    left.glyphs = std::move(glyphs);
    left.reading = std::move(right.reading);
    left.from = from;
    left.first = right_from;
    left.open_right = right.open_right;
    left.reach_right = right.reach_right;
    left.changed = true;
}

// A piece that found no other strip's reading of its row keeps what its own strip read whole
// beyond the border: nobody else read it.
void extend_right(Piece& piece) {
    std::size_t next = piece.first + (piece.glyphs.size() - piece.from);
    while (next < piece.reading.size() && centre_x(piece.reading[next].box) <= piece.reach_right) {
        piece.glyphs.push_back(piece.reading[next]);
        ++next;
    }
}

void extend_left(Piece& piece, double reach_left) {
    std::size_t first = piece.first;
    while (first > 0 && centre_x(piece.reading[first - 1].box) >= reach_left) --first;
    piece.glyphs.insert(piece.glyphs.begin(),
                        piece.reading.begin() + static_cast<std::ptrdiff_t>(first),
                        piece.reading.begin() + static_cast<std::ptrdiff_t>(piece.first));
    piece.first = first;
}

std::optional<OcrLine> line_of(const Piece& piece) {
    if (!piece.changed) return piece.source;
    std::size_t b = 0;
    std::size_t e = piece.glyphs.size();
    while (b < e && piece.glyphs[b].is_space()) ++b;
    while (e > b && piece.glyphs[e - 1].is_space()) --e;
    if (b == e) return std::nullopt;
    OcrLine line;
    line.bbox = piece.glyphs[b].box;
    for (std::size_t i = b; i < e; ++i) {
        const Glyph& g = piece.glyphs[i];
        line.text += g.bytes;
        line.char_boxes.insert(line.char_boxes.end(), g.bytes.size(), g.box);
        line.bbox = unite(line.bbox, g.box);
    }
    line.confidence = piece.source.confidence;
    line.upscaled = piece.source.upscaled;
    return line;
}

std::vector<OcrLine> merge_columns(std::vector<TileLines>& tiles, double guard) {
    std::vector<Piece> done;
    std::vector<Piece> open;
    for (std::size_t j = 0; j < tiles.size(); ++j) {
        const double left_border = j > 0 ? border(tiles, j - 1) : -kInfinity;
        const double right_border = j + 1 < tiles.size() ? border(tiles, j) : kInfinity;
        const double left_guard = j > 0 ? within_overlap(tiles, j - 1, guard, 0.25) : 0.0;
        const double right_guard =
            j + 1 < tiles.size() ? within_overlap(tiles, j, guard, 0.25) : 0.0;
        Seam seam;
        if (j > 0) seam = {left_border, tiles[j].begin + left_guard, tiles[j - 1].end - left_guard};
        std::vector<bool> joined(open.size(), false);
        std::vector<Piece> next_open;
        for (OcrLine& line : tiles[j].lines) {
            std::vector<Glyph> reading = glyphs_of(line);
            std::size_t first = 0;
            while (first < reading.size() && centre_x(reading[first].box) < left_border) ++first;
            std::size_t end = first;
            while (end < reading.size() && centre_x(reading[end].box) < right_border) ++end;
            if (first == end) continue;  // another strip's share
            Piece piece;
            piece.glyphs.assign(reading.begin() + static_cast<std::ptrdiff_t>(first),
                                reading.begin() + static_cast<std::ptrdiff_t>(end));
            piece.first = first;
            piece.open_right = end < reading.size();
            piece.reach_right = tiles[j].end - right_guard;
            piece.changed = first > 0 || piece.open_right;
            piece.reading = std::move(reading);
            piece.source = std::move(line);
            if (first > 0) {
                // The row's piece from the previous strip that runs on past the same border.
                const PixelRect box = piece.tail_box();
                std::size_t best = open.size();
                double best_share = kSameRowShare;
                for (std::size_t k = 0; k < open.size(); ++k) {
                    if (joined[k]) continue;
                    const double share = vertical_share(open[k].tail_box(), box);
                    if (share >= best_share) {
                        best_share = share;
                        best = k;
                    }
                }
                if (best < open.size()) {
                    joined[best] = true;
                    join(open[best], std::move(piece), seam);
                    (open[best].open_right ? next_open : done).push_back(std::move(open[best]));
                    continue;
                }
                extend_left(piece, tiles[j].begin + left_guard);
            }
            (piece.open_right ? next_open : done).push_back(std::move(piece));
        }
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (joined[k]) continue;
            extend_right(open[k]);
            done.push_back(std::move(open[k]));
        }
        open = std::move(next_open);
    }
    for (Piece& p : open) done.push_back(std::move(p));
    std::vector<OcrLine> out;
    out.reserve(done.size());
    for (const Piece& p : done) {
        if (auto line = line_of(p)) out.push_back(std::move(*line));
    }
    return out;
}

}  // namespace

TileAxis choose_tile_axis(std::uint32_t width, std::uint32_t height, std::uint32_t in_w,
                          std::uint32_t in_h) {
    if (width == 0 || height == 0 || in_w == 0 || in_h == 0) return TileAxis::None;
    // The factors by which the detector's fit scales each side of the whole image.
    const double fx = std::min(1.0, static_cast<double>(in_w) / width);
    const double fy = std::min(1.0, static_cast<double>(in_h) / height);
    if (fx > kMaxFitAnisotropy * fy) return TileAxis::Rows;
    if (fy > kMaxFitAnisotropy * fx) return TileAxis::Columns;
    return TileAxis::None;
}

TilePlan plan_tiles(TileAxis axis, std::uint32_t width, std::uint32_t height, std::uint32_t in_w,
                    std::uint32_t in_h, std::uint32_t align) {
    TilePlan plan;
    const bool rows = axis != TileAxis::Columns;
    const std::uint64_t along = rows ? height : width;
    const double across = rows ? width : height;
    const double in_along = rows ? in_h : in_w;
    const double in_across = rows ? in_w : in_h;
    if (axis == TileAxis::None || in_w == 0 || in_h == 0) {
        plan.tiles = {{0, static_cast<std::uint32_t>(along)}};
        return plan;
    }
    plan.scale = std::max(1.0, across / in_across);
    const std::uint64_t a = std::max<std::uint32_t>(align, 1);
    std::uint64_t length =
        std::max<std::uint64_t>(round_to<std::uint64_t>(in_along * plan.scale), 1);
    length = (length + a - 1) / a * a;
    if (length >= along) {
        plan.tiles = {{0, static_cast<std::uint32_t>(along)}};
        return plan;
    }
    const std::uint64_t overlap =
        std::min(round_to<std::uint64_t>(static_cast<double>(length) * kTileOverlapShare +
                                         kTileOverlapMargin * plan.scale),
                 length / 2);
    const std::uint64_t step = length - overlap;
    const std::uint64_t count = 1 + (along - length + step - 1) / step;
    plan.tiles.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Spread evenly; both factors are below 2^32, so the product fits.
        const std::uint64_t start =
            i + 1 == count ? along - length : i * (along - length) / (count - 1) / a * a;
        plan.tiles.push_back(
            {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + length)});
    }
    return plan;
}

std::vector<OcrLine> merge_tile_lines(TileAxis axis, std::vector<TileLines> tiles,
                                      double detector_pixel, double duplicate_iou) {
    if (axis == TileAxis::Columns) return merge_columns(tiles, kColumnSeamGuard * detector_pixel);
    return merge_rows(tiles, kRowSeamSlack * detector_pixel, duplicate_iou);
}

}  // namespace veilmark

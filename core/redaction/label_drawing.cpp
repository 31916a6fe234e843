/*
 * Fits a label into a region, centres it and stamps its glyphs into an RGB image as solid pixels.
 * draw_label gets a text and size from fit_label, then walks a pen over the characters; each glyph
 * outline is moved onto a small grid of its own, turned into coverage by rasterize_coverage and
 * copied to the image where the region and the protection mask allow. Measuring, cutting and
 * drawing must add kerning and advances in the same way, or fit and centring go wrong. A font
 * whose ascender equals its descender measures as zero and draws nothing.
 */
#include "core/redaction/label_drawing.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"

namespace veilmark {

namespace {

// Taken off the width once, not per side: a centred label that just fits has 3 pixels free at each
// end.
constexpr double kLabelPadding = 6.0;
constexpr double kHeightToSize = 0.72;
// The floor wins over the height of the region: one 5 pixels high still gets size 8, and
// draw_label clips what sticks out.
constexpr double kMinSize = 8.0;
constexpr double kMaxSize = 240.0;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr float kCoverageThreshold = 0.5f;
// A glyph box is normally a few hundred pixels at most; a face with absurd metrics must not
// make us allocate a huge coverage grid.
constexpr std::uint64_t kMaxGlyphCells = std::uint64_t{1} << 24;

// `bytes` is what the character took up in the source, so fit_label can shorten the label without
// encoding anything again. For a malformed byte it is 1, although U+FFFD itself would need 3.
struct Scalar {
    char32_t c;
    std::size_t bytes;
};

// Unicode scalar values of a UTF-8 text; a malformed byte stands alone as U+FFFD.
std::vector<Scalar> decode_utf8(std::string_view s) {
    std::vector<Scalar> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b0 < 0x80) {
            len = 1;
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            c = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            c = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            c = b0 & 0x07;
            min = 0x10000;
        }
        // len is still 0 for a stray continuation byte or a lead of 0xF8 and above. The length
        // test comes first because the loop below reads s[i + k] without a check of its own.
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (b & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, which is below the minimum of 0x80 for two bytes, so it is malformed.
        if (ok && len > 1 && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back({0xFFFD, 1});
            // Steps over the lead byte only, so the bytes after it get their own chance: E2 41
            // gives U+FFFD and then 'A'.
            i += 1;
        } else {
            out.push_back({c, len});
            i += len;
        }
    }
    return out;
}

// Such a face would make font_scale divide by zero, so callers ask this first.
bool degenerate_face(const LabelFont& font) {
    return font.ascender() == font.descender();
}

// Pixels per font unit, with `size` spanning ascender to descender and not the font's units per
// em. Ascender 800, descender -200 and size 20 give 0.02. The subtraction is done in int because
// the difference of two 16-bit values may not fit in 16 bits.
float font_scale(const LabelFont& font, double size) {
    const float em = static_cast<float>(int{font.ascender()} - int{font.descender()});
    return static_cast<float>(size) / em;
}

// Curves are cut into n equal parameter steps so that no chord strays more than kFlatness
// pixels from the curve; `bend` is the chord error of a single step (second difference bound).
constexpr float kFlatness = 0.03f;
constexpr int kMaxCurveSegments = 256;

// The chord error falls with the square of the step count, hence the root: a bend of 1 pixel gives
// sqrt(33.3) = 5.8, so 6 steps. A straight curve has bend 0 and is raised to 1 step, without which
// its end point would never be reached.
int segments_for(float bend) {
    return std::clamp(ceil_to<int>(std::sqrt(bend / kFlatness)), 1, kMaxCurveSegments);
}

struct Accumulator {
    std::uint32_t w;
    std::uint32_t h;
    // Two cells more than the row is wide. An edge at x = w writes to cells w and w + 1, which
    // would otherwise spill into the next row; rasterize_coverage never reads them.
    std::size_t stride;
    std::vector<float> acc;

    Accumulator(std::uint32_t w_, std::uint32_t h_)
        : w(w_), h(h_), stride(std::size_t{w_} + 2), acc(stride * h_, 0.0f) {}

    // Signed-area accumulation of one edge: every cell gets the area the edge adds to its left
    // part, and a running sum along the row turns those into coverage.
    void line(OutlinePoint p0, OutlinePoint p1) {
        p0.x = std::clamp(p0.x, 0.0f, static_cast<float>(w));
        p1.x = std::clamp(p1.x, 0.0f, static_cast<float>(w));
        // A level edge encloses no area in its row and would divide by zero in the slope. A NaN
        // height has to stop here too, before it becomes a row index.
        if (p0.y == p1.y || std::isnan(p0.y) || std::isnan(p1.y)) return;
        float dir = 1.0f;
        // The loop below runs downwards only, so a rising edge is turned round and its sign kept
        // in dir. Opposite sides of a shape thereby cancel to the right of it.
        if (p0.y > p1.y) {
            std::swap(p0, p1);
            dir = -1.0f;
        }
        const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        float x = p0.x;
        const float ystart = std::max(p0.y, 0.0f);
        // For an edge that starts above the grid, moves x along the slope to where the edge
        // crosses y = 0.
        if (p0.y < 0.0f) x -= p0.y * dxdy;
        const std::int64_t row_begin = floor_to<std::int64_t>(ystart);
        const std::int64_t row_end = std::min<std::int64_t>(h, ceil_to<std::int64_t>(p1.y));
        for (std::int64_t y = row_begin; y < row_end; ++y) {
            float* line = acc.data() + static_cast<std::size_t>(y) * stride;
            const float dy =
                std::min(static_cast<float>(y + 1), p1.y) - std::max(static_cast<float>(y), p0.y);
            // Rounding may carry x slightly past the border; the clamp keeps the cell indices
            // below inside the row.
            const float xnext = std::clamp(x + dxdy * dy, 0.0f, static_cast<float>(w));
            const float d = dy * dir;
            const float xa = std::min(x, xnext);
            const float xb = std::max(x, xnext);
            const float xa_floor = std::floor(xa);
            const std::int64_t xa_i = trunc_to<std::int64_t>(xa_floor);
            const float xb_ceil = std::ceil(xb);
            const std::int64_t xb_i = trunc_to<std::int64_t>(xb_ceil);
            // The edge stays within one column in this row, so its mean x splits the area between
            // two cells. A full-height edge at x = 2.25 adds 0.75 to cell 2 and 0.25 to cell 3:
            // the running sum gives pixel 2 three quarters and everything right of it 1.
            if (xb_i <= xa_i + 1) {
                const float xmf = 0.5f * (x + xnext) - xa_floor;
                line[xa_i] += d - d * xmf;
                line[xa_i + 1] += d * xmf;
            } else {
                // The edge crosses several columns, each full one taking s of its height; a0 and
                // am are the triangles at the two ends. From x = 0.5 to 2.5 over a full row, s is
                // 0.5 and the cells get 0.0625, 0.4375, 0.4375 and 0.0625. The shares must add up
                // to d, or the error would run on to the end of the row.
                const float s = 1.0f / (xb - xa);
                const float xa_f = xa - xa_floor;
                const float a0 = 0.5f * s * (1.0f - xa_f) * (1.0f - xa_f);
                const float xb_f = xb - xb_ceil + 1.0f;
                const float am = 0.5f * s * xb_f * xb_f;
                line[xa_i] += d * a0;
                if (xb_i == xa_i + 2) {
                    line[xa_i + 1] += d * (1.0f - a0 - am);
                } else {
                    const float a1 = s * (1.5f - xa_f);
                    line[xa_i + 1] += d * (a1 - a0);
                    for (std::int64_t xi = xa_i + 2; xi < xb_i - 1; ++xi) line[xi] += d * s;
                    const float a2 = a1 + static_cast<float>(xb_i - xa_i - 3) * s;
                    line[xb_i - 1] += d * (1.0f - a2 - am);
                }
                line[xb_i] += d * am;
            }
            x = xnext;
        }
    }

    void quad(OutlinePoint p0, OutlinePoint c, OutlinePoint p1) {
        const float ddx = p0.x - 2.0f * c.x + p1.x;
        const float ddy = p0.y - 2.0f * c.y + p1.y;
        // A quadratic strays from its chord by at most a quarter of its second difference.
        const int n = segments_for(0.25f * std::sqrt(ddx * ddx + ddy * ddy));
        OutlinePoint prev = p0;
        for (int i = 1; i <= n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n);
            const float u = 1.0f - t;
            const OutlinePoint p{u * u * p0.x + 2.0f * u * t * c.x + t * t * p1.x,
                                 u * u * p0.y + 2.0f * u * t * c.y + t * t * p1.y};
            // The last piece ends on p1 itself, so the next edge starts exactly where this one
            // stops, whatever the rounding in p.
            line(prev, i == n ? p1 : p);
            prev = p;
        }
    }

    void cubic(OutlinePoint p0, OutlinePoint c1, OutlinePoint c2, OutlinePoint p1) {
        const float ax = p0.x - 2.0f * c1.x + c2.x, ay = p0.y - 2.0f * c1.y + c2.y;
        const float bx = c1.x - 2.0f * c2.x + p1.x, by = c1.y - 2.0f * c2.y + p1.y;
        // The bend of a cubic changes along the curve but is bounded by the larger of its two
        // second differences, so the step count follows that one.
        const int n =
            segments_for(0.75f * std::sqrt(std::max(ax * ax + ay * ay, bx * bx + by * by)));
        OutlinePoint prev = p0;
        for (int i = 1; i <= n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n);
            const float u = 1.0f - t;
            const float k0 = u * u * u, k1 = 3.0f * u * u * t, k2 = 3.0f * u * t * t,
                        k3 = t * t * t;
            const OutlinePoint p{k0 * p0.x + k1 * c1.x + k2 * c2.x + k3 * p1.x,
                                 k0 * p0.y + k1 * c1.y + k2 * c2.y + k3 * p1.y};
            line(prev, i == n ? p1 : p);
            prev = p;
        }
    }
};

// The width at the smallest size of the first k characters of a label followed by an ellipsis,
// for every k, each in constant time. measure_text of that text would add the same terms in
// the same order: the running sum over the characters up to k, then the kerning into the
// ellipsis and its advance. (A cut falls between whole characters, and the ellipsis begins with
// a byte that continues no sequence, so the text decodes to exactly those characters.)
// Measuring every cut afresh instead took minutes for a label of tens of thousands of
// characters.
class CutWidths {
  public:
    CutWidths(const LabelFont& font, const std::vector<Scalar>& chars)
        : font_(font),
          degenerate_(degenerate_face(font)),
          scale_(degenerate_ ? 0.0f : font_scale(font, kMinSize)),
          ellipsis_(font.glyph_id(U'\u2026')) {
        if (degenerate_) return;
        glyphs_.reserve(chars.size());
        prefix_.reserve(chars.size() + 1);
        // The entry for no characters shifts the indices by one: glyphs_[k - 1] is the last glyph
        // that prefix_[k] includes.
        prefix_.push_back(0.0);
        double width = 0.0;
        for (const Scalar& s : chars) {
            const std::uint16_t g = font.glyph_id(s.c);
            if (!glyphs_.empty())
                width += static_cast<float>(font.kerning(glyphs_.back(), g)) * scale_;
            width += static_cast<float>(font.advance(g).value_or(0)) * scale_;
            glyphs_.push_back(g);
            prefix_.push_back(width);
        }
    }

    // For 1 <= k <= the character count.
    double with_ellipsis(std::size_t k) const {
        // The constructor left both vectors empty for such a face, so this return must come before
        // they are indexed. Zero is also what measure_text gives.
        if (degenerate_) return 0.0;
        double width = prefix_[k];
        width += static_cast<float>(font_.kerning(glyphs_[k - 1], ellipsis_)) * scale_;
        width += static_cast<float>(font_.advance(ellipsis_).value_or(0)) * scale_;
        return width;
    }

  private:
    // Held by reference, so the font has to outlive this object.
    const LabelFont& font_;
    bool degenerate_;
    float scale_;
    std::uint16_t ellipsis_;
    std::vector<std::uint16_t> glyphs_;
    std::vector<double> prefix_;  // prefix_[k]: the first k characters
};

}  // namespace

std::vector<float> rasterize_coverage(const std::vector<OutlineCommand>& commands, std::uint32_t w,
                                      std::uint32_t h) {
    Accumulator a(w, h);
    OutlinePoint start{};
    OutlinePoint cur{};
    bool open = false;
    // Joins the end of a contour to its start, on each Move and after the last command. A gap
    // would leave the row sums unbalanced and smear coverage to the right edge of the grid.
    auto close = [&] {
        if (open && (cur.x != start.x || cur.y != start.y)) a.line(cur, start);
        open = false;
    };
    for (const auto& c : commands) {
        switch (c.kind) {
            case OutlineCommand::Kind::Move:
                close();
                start = cur = c.p;
                open = true;
                break;
            case OutlineCommand::Kind::Line:
                a.line(cur, c.p);
                cur = c.p;
                break;
            case OutlineCommand::Kind::Quad:
                a.quad(cur, c.c1, c.p);
                cur = c.p;
                break;
            case OutlineCommand::Kind::Cubic:
                a.cubic(cur, c.c1, c.c2, c.p);
                cur = c.p;
                break;
        }
    }
    close();
    std::vector<float> coverage(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        float sum = 0.0f;
        const float* line = a.acc.data() + std::size_t{y} * a.stride;
        for (std::uint32_t x = 0; x < w; ++x) {
            sum += line[x];
            // The sign only tells which way the contour runs, and flipping y reverses it, so it is
            // dropped. Overlapping contours of one direction may sum to 2 and are capped; an inner
            // contour of the other direction brings the sum back to 0 and leaves a hole.
            coverage[std::size_t{y} * w + x] = std::min(std::abs(sum), 1.0f);
        }
    }
    return coverage;
}

// Gives the distance the pen travels, not the extent of the ink. Advances of 500 and 600 with
// kerning of -50 at scale 0.02 make 21 pixels. A glyph without an advance counts as 0.
double measure_text(const LabelFont& font, std::string_view text, double size) {
    if (text.empty() || degenerate_face(font)) return 0.0;
    const float scale = font_scale(font, size);
    double width = 0.0;
    std::uint16_t prev = 0;
    // A flag is needed because glyph 0 is a real glyph, the one for missing characters, and cannot
    // mean "no previous glyph".
    bool first = true;
    for (const Scalar& s : decode_utf8(text)) {
        const std::uint16_t g = font.glyph_id(s.c);
        if (!first) width += static_cast<float>(font.kerning(prev, g)) * scale;
        width += static_cast<float>(font.advance(g).value_or(0)) * scale;
        prev = g;
        first = false;
    }
    return width;
}

FittedLabel fit_label(const LabelFont& font, std::string_view label, std::uint32_t bw,
                      std::uint32_t bh) {
    const double avail = std::max(static_cast<double>(bw) - kLabelPadding, 1.0);
    const double size0 =
        std::max(std::min(static_cast<double>(bh) * kHeightToSize, kMaxSize), kMinSize);
    const double w0 = measure_text(font, label, size0);
    // Width grows in proportion to size, so one division finds the size: 188 pixels wide at 28.8
    // with 94 available gives 14.4. w0 is above avail here, and so above 1, which rules out a zero
    // divisor.
    const double size = avail < w0 ? std::max(avail * size0 / w0, kMinSize) : size0;
    if (measure_text(font, label, size) <= avail) return {std::string(label), size};

    // Cut whole characters from the end until the rest plus an ellipsis fits at the smallest
    // size; a single remaining character is kept even when it still does not fit.
    const auto chars = decode_utf8(label);
    std::size_t keep_chars = chars.size();
    std::size_t keep_bytes = label.size();
    const CutWidths widths(font, chars);
    // Stopping at one character also keeps the index passed to with_ellipsis at 2 or more.
    while (keep_chars >= 2) {
        if (widths.with_ellipsis(keep_chars) <= avail) break;
        // Lowered first, so that it indexes the character being dropped. In "Zoë", 3 characters
        // and 4 bytes, dropping the last takes keep_bytes from 4 to 2.
        --keep_chars;
        keep_bytes -= chars[keep_chars].bytes;
    }
    // Nothing was cut, as with a label of a single character, so no ellipsis is added even though
    // the loop measured with one.
    if (keep_chars == chars.size()) return {std::string(label), kMinSize};
    std::string text(label.substr(0, keep_bytes));
    text += kEllipsis;
    return {std::move(text), kMinSize};
}

void draw_label(RgbImage& image, const LabelFont& font, std::string_view label, PixelBounds b,
                FillColour fill, const ProtectionMask& protected_mask) {
    if (label.empty() || b.empty() || degenerate_face(font)) return;
    const FittedLabel fitted = fit_label(font, label, b.x1 - b.x0, b.y1 - b.y0);
    const std::uint8_t ink = fill == FillColour::White ? 0 : 255;

    const double tw = measure_text(font, fitted.text, fitted.size);
    const float scale = font_scale(font, fitted.size);
    const double asc_px = static_cast<float>(font.ascender()) * scale;
    const double desc_px = static_cast<float>(font.descender()) * scale;
    // Image y runs down and the descender is usually negative, so half of their sum puts the
    // middle of the line on the middle of the region. For rows 100 to 140 with 16 and -4 pixels
    // the baseline is 126 and the text spans 110 to 130. The coordinates are added in 64 bits so
    // that the sum cannot wrap.
    const double baseline =
        static_cast<double>(std::uint64_t{b.y0} + b.y1) * 0.5 + (asc_px + desc_px) * 0.5;
    double pen_x = static_cast<double>(std::uint64_t{b.x0} + b.x1) * 0.5 - tw * 0.5;

    const float base_f = static_cast<float>(baseline);
    const std::int64_t int_y = trunc_to<std::int64_t>(base_f);
    const float frac_y = base_f - static_cast<float>(int_y);

    std::uint16_t prev = 0;
    bool first = true;
    for (const Scalar& s : decode_utf8(fitted.text)) {
        const std::uint16_t g = font.glyph_id(s.c);
        if (!first) pen_x += static_cast<float>(font.kerning(prev, g)) * scale;
        first = false;
        prev = g;
        const double advance = static_cast<float>(font.advance(g).value_or(0)) * scale;

        const auto outline = font.outline(g);
        // A space has no outline; it draws nothing, but the pen still moves on by its advance.
        if (outline && outline->x_min < outline->x_max && outline->y_min < outline->y_max) {
            const float pen_f = static_cast<float>(pen_x);
            const std::int64_t int_x = trunc_to<std::int64_t>(pen_f);
            const float frac_x = pen_f - static_cast<float>(int_x);
            const std::int64_t left =
                floor_to<std::int64_t>(frac_x + outline->x_min * scale) + int_x;
            const std::int64_t right =
                ceil_to<std::int64_t>(frac_x + outline->x_max * scale) + int_x;
            // Font y points up, so y_max gives the top row and y_min the bottom one.
            const std::int64_t top =
                floor_to<std::int64_t>(frac_y - outline->y_max * scale) + int_y;
            const std::int64_t bottom =
                ceil_to<std::int64_t>(frac_y - outline->y_min * scale) + int_y;
            const std::int64_t gw = right - left;
            const std::int64_t gh = bottom - top;
            // The signs are tested before the casts, as a negative size would turn into a huge
            // unsigned one.
            if (gw > 0 && gh > 0 &&
                static_cast<std::uint64_t>(gw) * static_cast<std::uint64_t>(gh) <= kMaxGlyphCells) {
                // Grid coordinates relative to the box, formed from the fractional pen so large
                // image coordinates do not eat the float precision of the outline.
                const float ox = static_cast<float>(left - int_x);
                const float oy = static_cast<float>(top - int_y);
                std::vector<OutlineCommand> cmds = outline->commands;
                auto place = [&](OutlinePoint& p) {
                    p.x = (frac_x + p.x * scale) - ox;
                    p.y = (frac_y - p.y * scale) - oy;
                };
                // Control points that a command does not use are moved as well, which does no harm
                // because rasterize_coverage reads only those its kind needs.
                for (auto& c : cmds) {
                    place(c.c1);
                    place(c.c2);
                    place(c.p);
                }
                const auto w32 = static_cast<std::uint32_t>(gw);
                const auto h32 = static_cast<std::uint32_t>(gh);
                const auto coverage = rasterize_coverage(cmds, w32, h32);
                for (std::uint32_t j = 0; j < h32; ++j) {
                    const std::int64_t py = top + j;
                    // Tested while still signed: a glyph may begin above or left of the image, and
                    // a negative row cast to unsigned would come out as a large one. x1 and y1 are
                    // exclusive.
                    if (py < b.y0 || py >= b.y1) continue;
                    const auto uy = static_cast<std::uint32_t>(py);
                    const ProtectionMask::Row guard = protected_mask.row(uy);
                    for (std::uint32_t i = 0; i < w32; ++i) {
                        if (coverage[std::size_t{j} * w32 + i] < kCoverageThreshold) continue;
                        const std::int64_t px = left + i;
                        if (px < b.x0 || px >= b.x1) continue;
                        const auto ux = static_cast<std::uint32_t>(px);
                        // Protected pixels keep their content even where the label would cover
                        // them.
                        if (guard.contains(ux)) continue;
                        std::uint8_t* d = image.at(ux, uy);
                        d[0] = d[1] = d[2] = ink;
                    }
                }
            }
        }
        // The pen keeps its fraction from glyph to glyph, so the rounding of one position does not
        // add up along the label.
        pen_x += advance;
    }
}

}  // namespace veilmark

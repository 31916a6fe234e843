/*
 * Turns the decoded steps of one line into characters with image rectangles. line_chars builds a
 * single LineContext and hands it to char_rect_in_line step by step. An x position goes from
 * output column to model pixel through downsample, then to image pixel through x_scale and the
 * polygon's left bound. The resulting strip is intersected with the polygon's edges, and the
 * bounds of the kept pieces become the rectangle.
 */
#include "ocr_engine/char_geometry.h"

#include <algorithm>
#include <limits>

#include "base/numeric.h"
#include "ocr_engine/text_items.h"

namespace veilmark::ocr_engine {

namespace {

// rect.left + T(model_x * x_scale). The model position is formed in 64 bits so that a large
// column cannot wrap before it becomes a float.
std::int32_t image_x(const LineContext& ctx, std::uint64_t model_x) {
    const float scaled = static_cast<float>(model_x) * ctx.x_scale;
    // The sum is formed in 64 bits, so adding the offset to rect.left cannot overflow before the
    // clamp.
    return clamp_to<std::int32_t>(std::int64_t{ctx.rect.left} + trunc_to<std::int32_t>(scaled));
}

// Starts inverted, so the first point added sets all four sides; any tells an empty box from a
// real one.
struct Box {
    std::int32_t left = std::numeric_limits<std::int32_t>::max();
    std::int32_t top = std::numeric_limits<std::int32_t>::max();
    std::int32_t right = std::numeric_limits<std::int32_t>::min();
    std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
    bool any = false;
    void add(PointI p) {
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
        any = true;
    }
};

}  // namespace

LineContext make_line_context(const LineRecognition& rec, std::u32string_view alphabet) {
    LineContext ctx;
    ctx.steps = rec.steps;
    ctx.downsample = round_to<std::uint32_t>(static_cast<float>(rec.input_width) /
                                             static_cast<float>(rec.output_columns));
    ctx.polygon = rec.line.polygon;
    ctx.rect = polygon_bounds(rec.line.polygon);
    ctx.resized_width = rec.line.resized_width;
    ctx.x_scale = static_cast<float>(ctx.rect.width()) / static_cast<float>(rec.line.resized_width);
    ctx.alphabet = alphabet;
    return ctx;
}

std::expected<std::optional<EngineChar>, std::string> char_rect_in_line(const LineContext& ctx,
                                                                        std::size_t i) {
    const CtcStep step = ctx.steps[i];
    const std::int32_t x0 = image_x(ctx, std::uint64_t{step.column} * ctx.downsample);
    // A strip runs to the start of the next step, so gaps belong to the character before them.
    // With downsample 4 and columns 10 and 14, the first strip is model pixels 40 to 56.
    const std::uint64_t end = i + 1 < ctx.steps.size()
                                  ? std::uint64_t{ctx.steps[i + 1].column} * ctx.downsample
                                  : std::uint64_t{ctx.resized_width};
    const std::int32_t x1 = image_x(ctx, end);
    // Columns over the batch padding to the right of this line's image.
    if (x0 >= ctx.rect.right) return std::optional<EngineChar>{};

    EngineChar out;
    // Label 0 wraps to a huge position here, and the label test below turns it into '?'.
    const std::uint64_t pos = std::uint64_t{step.label} - 1;
    out.ch = step.label >= 1 && pos < ctx.alphabet.size() ? ctx.alphabet[pos] : U'?';

    const float fx0 = static_cast<float>(x0);
    const float fx1 = static_cast<float>(x1);
    Box box;
    const std::size_t n = ctx.polygon.size();
    for (std::size_t k = 0; k < n; ++k) {
        const PointI p = ctx.polygon[k];
        // The modulo joins the last vertex to the first, closing the polygon.
        const PointI q = ctx.polygon[(k + 1) % n];
        PointI lo = p.x > q.x ? q : p;
        PointI hi = p.x > q.x ? p : q;
        if (!(hi.x >= x0 && lo.x <= x1)) continue;
        const float xl = static_cast<float>(lo.x);
        const float xh = static_cast<float>(hi.x);
        // A vertical edge has no slope, so it skips the division and keeps both ends.
        if (xh != xl) {
            // Both cuts use the edge's original ends.
            const float yl = static_cast<float>(lo.y);
            const float slope = (static_cast<float>(hi.y) - yl) / (xh - xl);
            const float intercept = yl - slope * xl;
            const auto y_at = [&](float x) {
                return round_to<std::int32_t>(slope * x + intercept);
            };
            // An end is moved only if the strip's border crosses the edge. For an edge from (0,10)
            // to (100,30) and a strip from 20 to 40, the ends become (20,14) and (40,18).
            if (xl <= fx0 && fx0 <= xh) lo = {x0, y_at(fx0)};
            if (xl <= fx1 && fx1 <= xh) hi = {x1, y_at(fx1)};
        }
        box.add(lo);
        box.add(hi);
    }
    if (!box.any) return std::unexpected(std::string("invalid X coords"));
    out.rect = {box.left, box.top, box.right, box.bottom};
    return std::optional<EngineChar>{out};
}

std::expected<std::vector<EngineChar>, std::string> line_chars(const LineRecognition& rec,
                                                               std::u32string_view alphabet) {
    const LineContext ctx = make_line_context(rec, alphabet);
    std::vector<EngineChar> chars;
    chars.reserve(rec.steps.size());
    for (std::size_t i = 0; i < rec.steps.size(); ++i) {
        auto c = char_rect_in_line(ctx, i);
        // One failing step discards the characters already gathered for the line.
        if (!c) return std::unexpected(std::move(c.error()));
        // Skipped steps leave no placeholder, so result indices need not match step indices.
        if (*c) chars.push_back(**c);
    }
    return chars;
}

}  // namespace veilmark::ocr_engine

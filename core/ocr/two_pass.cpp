#include "core/ocr/two_pass.h"

#include <algorithm>
#include <utility>

#include "core/ocr/enlarge.h"
#include "core/ocr/orderings.h"
#include "core/ocr/service.h"

namespace veilmark {
namespace {

// Share of the smaller height two boxes must overlap vertically to count as one text row.
constexpr double kSameRowShare = 0.5;

bool is_duplicate(const PixelRect& k, const PixelRect& l, double duplicate_iou) {
    const double ix0 = std::max(k.x, l.x);
    const double iy0 = std::max(k.y, l.y);
    const double ix1 = std::min(k.x + k.w, l.x + l.w);
    const double iy1 = std::min(k.y + k.h, l.y + l.h);
    double iou = 0.0;
    if (ix1 > ix0 && iy1 > iy0) {
        const double inter = (ix1 - ix0) * (iy1 - iy0);
        const double uni = k.w * k.h + l.w * l.h - inter;
        iou = uni > 0.0 ? inter / uni : 0.0;
    }
    if (iou > duplicate_iou) return true;
    // The enlarged pass often splits or extends a line a little: the same row with nearly the
    // same horizontal extent is the same line even when the boxes' heights differ.
    const double v = iy1 - iy0;
    const double m = std::min(k.h, l.h);
    if (!(v > 0.0 && m > 0.0 && v / m >= kSameRowShare)) return false;
    const double o = std::max(ix1 - ix0, 0.0);
    const double u = k.w + l.w - o;
    return o > 0.0 && u > 0.0 && o / u > duplicate_iou;
}

bool holds(const PixelRect& r, double x, double y) {
    return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}

bool intersects(const PixelRect& a, const PixelRect& b) {
    return std::min(a.x + a.w, b.x + b.w) >= std::max(a.x, b.x) &&
           std::min(a.y + a.h, b.y + b.h) >= std::max(a.y, b.y);
}

// The two passes can cut one row into lines differently: a label and its field as one line in
// one pass and as two in the other, which no box overlap recognises. A line adds nothing when
// the centre of every character it shows lies in the box of a line already kept.
bool repeats_kept_lines(const OcrLine& line, const std::vector<OcrLine>& kept) {
    std::vector<const PixelRect*> near;
    for (const OcrLine& k : kept) {
        if (intersects(k.bbox, line.bbox)) near.push_back(&k.bbox);
    }
    if (near.empty()) return false;
    const std::size_t n = std::min(line.text.size(), line.char_boxes.size());
    bool shown = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (line.text[i] == ' ') continue;
        const PixelRect& c = line.char_boxes[i];
        const double cx = c.x + c.w / 2.0;
        const double cy = c.y + c.h / 2.0;
        if (std::none_of(near.begin(), near.end(),
                         [&](const PixelRect* r) { return holds(*r, cx, cy); }))
            return false;
        shown = true;
    }
    return shown;
}

}  // namespace

std::vector<OcrLine> merge_ocr_passes(std::vector<OcrLine> first, std::vector<OcrLine> second,
                                      double duplicate_iou) {
    std::vector<OcrLine> merged = std::move(first);
    merged.reserve(merged.size() + second.size());
    for (OcrLine& line : second) {
        const bool dup = std::any_of(merged.begin(), merged.end(),
                                     [&](const OcrLine& kept) {
                                         return is_duplicate(kept.bbox, line.bbox, duplicate_iou);
                                     }) ||
                         repeats_kept_lines(line, merged);
        if (!dup) merged.push_back(std::move(line));
    }
    return merged;
}

std::expected<OcrResult, std::string> run_two_pass_ocr(const ocr_engine::OcrPipeline& pipeline,
                                                       const RgbImage& image) {
    auto first = run_ocr_pass(pipeline, image.pixels, image.width, image.height, false, 1.0);
    if (!first) return std::unexpected(std::move(first.error()));

    std::vector<OcrLine> lines = std::move(*first);
    // A narrow image too large to enlarge within the pass limit keeps its first-pass lines: it
    // was read at full size, and refusing it would lose every line. The first pass held the
    // image within that limit, so twice either side still fits 32 bits.
    const std::uint64_t enlarged_pixels =
        ocr_pass_pixels(pipeline, image.width * 2, image.height * 2);
    if (static_cast<double>(image.width) < pipeline.upscale_below_width &&
        enlarged_pixels <= kMaxPassPixels) {
        std::vector<OcrLine> second_lines;
        {
            auto enlarged = enlarge_2x_lanczos3(image);
            if (!enlarged) return std::unexpected(std::move(enlarged.error()));
            auto second = run_ocr_pass(pipeline, enlarged->pixels, enlarged->width,
                                       enlarged->height, true, 2.0);
            if (!second) return std::unexpected(std::move(second.error()));
            second_lines = std::move(*second);
        }  // the enlargement is released before the merge
        lines = merge_ocr_passes(std::move(lines), std::move(second_lines), pipeline.duplicate_iou);
    }
    sort_ocr_lines(lines);
    return OcrResult{std::move(lines)};
}

}  // namespace veilmark

#include "ocr/two_pass.h"

#include <algorithm>
#include <utility>

#include "ocr/enlarge.h"
#include "ocr/service.h"
#include "redaction/orderings.h"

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

}  // namespace

std::vector<OcrLine> merge_ocr_passes(std::vector<OcrLine> first, std::vector<OcrLine> second,
                                      double duplicate_iou) {
    std::vector<OcrLine> merged = std::move(first);
    merged.reserve(merged.size() + second.size());
    for (OcrLine& line : second) {
        const bool dup = std::any_of(merged.begin(), merged.end(), [&](const OcrLine& kept) {
            return is_duplicate(kept.bbox, line.bbox, duplicate_iou);
        });
        if (!dup) merged.push_back(std::move(line));
    }
    return merged;
}

std::expected<OcrResult, std::string> run_two_pass_ocr(const ocr::OcrPipeline& pipeline,
                                                       const RgbImage& image) {
    auto first = run_ocr_pass(pipeline, image.pixels, image.width, image.height, false, 1.0);
    if (!first) return std::unexpected(std::move(first.error()));

    std::vector<OcrLine> lines = std::move(*first);
    // A narrow image too large to enlarge within the pass limit keeps its first-pass lines: it
    // was read at full size, and refusing it would lose every line.
    const std::uint64_t enlarged_pixels = std::uint64_t{image.width} * image.height * 4;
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

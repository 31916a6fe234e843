#include "core/ocr/duplicates.h"

#include <algorithm>

namespace veilmark {
namespace {

// Share of the smaller height two boxes must overlap vertically to count as one text row.
constexpr double kSameRowShare = 0.5;

}  // namespace

bool is_duplicate_box(const PixelRect& k, const PixelRect& l, double duplicate_iou) {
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

bool duplicates_kept_lines(const OcrLine& line, std::span<const OcrLine> kept,
                           double duplicate_iou) {
    return std::any_of(kept.begin(), kept.end(), [&](const OcrLine& k) {
        return is_duplicate_box(k.bbox, line.bbox, duplicate_iou);
    });
}

}  // namespace veilmark

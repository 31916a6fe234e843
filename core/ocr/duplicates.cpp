#include "core/ocr/duplicates.h"

#include <algorithm>
#include <vector>

namespace veilmark {
namespace {

// Share of the smaller height two boxes must overlap vertically to count as one text row.
constexpr double kSameRowShare = 0.5;

bool holds(const PixelRect& r, double x, double y) {
    return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}

// Dot leaders ("Host Name . . . . : x") are where two readings most often cut a row
// differently: one reads the row whole, the other as label and value with the leader between
// them left out or read apart. Leader dots outside the kept lines add no text worth a line.
bool leader_char(char c) {
    return c == '.' || c == ':';
}

bool intersects(const PixelRect& a, const PixelRect& b) {
    return std::min(a.x + a.w, b.x + b.w) >= std::max(a.x, b.x) &&
           std::min(a.y + a.h, b.y + b.h) >= std::max(a.y, b.y);
}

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

bool repeats_kept_lines(const OcrLine& line, std::span<const OcrLine> kept) {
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
        if (std::any_of(near.begin(), near.end(),
                        [&](const PixelRect* r) { return holds(*r, cx, cy); })) {
            shown = true;
        } else if (!leader_char(line.text[i])) {
            return false;
        }
    }
    return shown;
}

bool duplicates_kept_lines(const OcrLine& line, std::span<const OcrLine> kept,
                           double duplicate_iou) {
    return std::any_of(kept.begin(), kept.end(),
                       [&](const OcrLine& k) {
                           return is_duplicate_box(k.bbox, line.bbox, duplicate_iou);
                       }) ||
           repeats_kept_lines(line, kept);
}

}  // namespace veilmark

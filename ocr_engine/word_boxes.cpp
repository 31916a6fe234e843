/*
 * Turns a map of text probabilities into rotated word boxes. The map is cut into a 0/1 mask, the
 * mask's regions are traced as contours, and each non-empty contour is reduced to an outline, a
 * hull and a rectangle that is grown and tested for size. No state is kept between calls.
 */
#include "ocr_engine/word_boxes.h"

#include "ocr_engine/convex_hull.h"
#include "ocr_engine/min_area_rect.h"
#include "ocr_engine/simplify.h"

namespace veilmark::ocr_engine {

std::vector<std::uint8_t> text_mask(std::span<const float> probabilities, float threshold) {
    std::vector<std::uint8_t> mask(probabilities.size());
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        mask[i] = probabilities[i] > threshold ? 1 : 0;
    }
    return mask;
}

std::vector<OrientedBox> word_boxes_from_contours(std::span<const Contour> contours, float margin,
                                                  float min_box_area) {
    std::vector<OrientedBox> boxes;
    boxes.reserve(4);
    std::vector<PointF> outline;
    for (const Contour& contour : contours) {
        // An empty contour yields no box, so a box's index need not match its contour's.
        if (contour.empty()) continue;
        outline.clear();
        for (const PointI p : contour) {
            outline.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
        }
        const std::vector<PointF> simplified = simplify_closed_outline(outline, kOutlineTolerance);
        const std::vector<PointF> hull = convex_hull(simplified);
        OrientedBox box = min_area_rect(hull);
        box.width += 2.0f * margin;
        box.height += 2.0f * margin;
        // The margin already counts here: a 10 x 4 rectangle with margin 3 is tested as 16 x 10 =
        // 160, not as 40.
        if (min_box_area <= box.width * box.height) boxes.push_back(box);
    }
    return boxes;
}

std::vector<OrientedBox> word_boxes_from_probability_map(std::span<const float> probabilities,
                                                         std::uint32_t width, std::uint32_t height,
                                                         float threshold, float min_box_area) {
    const std::vector<std::uint8_t> mask = text_mask(probabilities, threshold);
    const std::vector<Contour> contours = trace_contours(mask, width, height);
    return word_boxes_from_contours(contours, kWordBoxMargin, min_box_area);
}

}  // namespace veilmark::ocr_engine

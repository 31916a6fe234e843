/*
 * Projects the hull's points onto each edge's direction and its normal, and keeps the frame whose
 * two extents give the smallest area. Distances are measured from the edge's start point and
 * turned back into the hull's own coordinates only for a frame that wins.
 */
#include "ocr_engine/min_area_rect.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace veilmark::ocr_engine {

OrientedBox min_area_rect(std::span<const PointF> hull) {
    if (hull.empty()) return OrientedBox{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    float min_x = hull[0].x, max_x = hull[0].x, min_y = hull[0].y, max_y = hull[0].y;
    for (const PointF p : hull) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    OrientedBox best{(min_x + max_x) / 2.0f, (min_y + max_y) / 2.0f, 0.0f, 1.0f,
                     max_x - min_x,          max_y - min_y};
    // A single point has no edge to measure, so its zero-sized box is the answer.
    if (hull.size() < 2) return best;

    for (std::size_t i = 0; i < hull.size(); ++i) {
        const PointF s = hull[i];
        const PointF e = hull[(i + 1) % hull.size()];
        const float ex = e.x - s.x;
        const float ey = e.y - s.y;
        const float len = std::sqrt(ex * ex + ey * ey);
        const float ux = ex / len;
        const float uy = ey / len;
        // The normal (-y, x) must point into the hull: an edge along (1, 0) needs the other points
        // at larger y. The opposite hull order would make max_b 0.
        const float vx = -uy;
        const float vy = ux;
        float min_a = 0.0f, max_a = 0.0f, max_b = 0.0f;
        for (std::size_t k = 0; k < hull.size(); ++k) {
            const float px = hull[k].x - s.x;
            const float py = hull[k].y - s.y;
            const float a = ux * px + uy * py;
            const float b = vx * px + vy * py;
            if (k == 0) {
                min_a = max_a = a;
                max_b = b;
            } else {
                min_a = std::min(min_a, a);
                max_a = std::max(max_a, a);
                max_b = std::max(max_b, b);
            }
        }
        const float width = max_a - min_a;
        // The edge itself lies at b = 0, so the largest b is the full height.
        const float height = max_b;
        // A NaN area (a repeated hull point) never replaces the best.
        if (best.width * best.height > width * height) {
            // For the hull (1, 0), (2, 1), (1, 2), (0, 1) the upright box has area 4; the first
            // edge gives area 2 and the centre (1, 1).
            const float along = (min_a + max_a) / 2.0f;
            const float across = max_b / 2.0f;
            best = OrientedBox{s.x + ux * along + vx * across,
                               s.y + uy * along + vy * across,
                               vx,
                               vy,
                               width,
                               height};
        }
    }
    return best;
}

}  // namespace veilmark::ocr_engine

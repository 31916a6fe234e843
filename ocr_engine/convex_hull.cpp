/*
 * Picks a pivot that must lie on the hull, sorts the points by angle around it, then scans them
 * with a stack, popping points that no longer make a clockwise turn. The sign tested in the scan
 * depends on the sort direction, so neither can change alone.
 */
#include "ocr_engine/convex_hull.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "base/stable_sort.h"

namespace veilmark::ocr_engine {

namespace {

// Positive when a, b, c turn clockwise on the screen, y growing downwards: (0,0), (-1,-1), (1,-1)
// gives 1 + 1 = 2. Collinear points give 0.
float cross(PointF a, PointF b, PointF c) {
    const float ux = b.x - a.x;
    const float uy = b.y - a.y;
    const float wx = c.x - a.x;
    const float wy = c.y - a.y;
    return ux * wy - uy * wx;
}

}  // namespace

std::vector<PointF> convex_hull(std::span<const PointF> points) {
    if (points.size() <= 1) return {points.begin(), points.end()};
    std::size_t pivot_index = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const PointF p = points[i];
        const PointF best = points[pivot_index];
        if (p.y > best.y || (p.y == best.y && p.x < best.x)) pivot_index = i;
    }
    const PointF pivot = points[pivot_index];

    struct Keyed {
        PointF p;
        float key;
        float dist;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(points.size());
    for (const PointF p : points) {
        const float dx = p.x - pivot.x;
        const float dy = p.y - pivot.y;
        const float dist = std::sqrt(dx * dx + dy * dy);
        // Copies of the pivot sort first, whatever their count.
        const float key = p == pivot ? std::numeric_limits<float>::lowest() : dx / dist;
        keyed.push_back({p, key, dist});
    }
    stable_sort_by(keyed, [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.dist < b.dist;
    });

    std::vector<PointF> hull;
    hull.reserve(keyed.size());
    hull.push_back(keyed[0].p);
    hull.push_back(keyed[1].p);
    for (std::size_t i = 2; i < keyed.size(); ++i) {
        const PointF c = keyed[i].p;
        // At equal keys the nearer point comes first, so the farther one removes it at cross 0; a
        // spare pivot copy goes likewise once a different point arrives.
        while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), c) <= 0.0f) {
            hull.pop_back();
        }
        hull.push_back(c);
    }
    return hull;
}

}  // namespace veilmark::ocr_engine

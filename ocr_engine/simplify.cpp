/*
 * Thins a polyline by dropping points that lie close to the chord between kept ones. The open form
 * works through index ranges on its own stack, measuring inner points against the range's chord
 * and either splitting the range or emitting its ends. The closed form repeats the first point,
 * runs the open form and drops the repeat.
 */
#include "ocr_engine/simplify.h"

#include <cmath>
#include <cstddef>

namespace veilmark::ocr_engine {

namespace {

float distance(PointF a, PointF b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// t is where p projects onto the segment, 0 at first and 1 at last, so values outside that range
// measure to the nearer end. Equal ends must return early or t would divide by zero; a closed
// outline's opening chord is such a case.
float distance_to_segment(PointF p, PointF first, PointF last) {
    if (first == last) return distance(p, first);
    const float dx = last.x - first.x;
    const float dy = last.y - first.y;
    const float t = ((p.x - first.x) * dx + (p.y - first.y) * dy) / (dx * dx + dy * dy);
    if (t <= 0.0f) return distance(p, first);
    if (t >= 1.0f) return distance(p, last);
    return distance(p, PointF{first.x + t * dx, first.y + t * dy});
}

}  // namespace

std::vector<PointF> simplify_polyline(std::span<const PointF> points, float tolerance,
                                      bool with_last) {
    std::vector<PointF> out;
    if (points.empty()) return out;
    if (points.size() == 1) {
        out.push_back(points[0]);
        return out;
    }
    // Explicit stack instead of recursion: a long outline would otherwise recurse once per point.
    // Ranges are processed left to right, so output order equals the recursive order.
    struct Range {
        std::size_t first;
        std::size_t last;
        bool with_last;
    };
    std::vector<Range> stack{{0, points.size() - 1, with_last}};
    while (!stack.empty()) {
        const Range r = stack.back();
        stack.pop_back();
        std::size_t farthest = r.first;
        // Starting below zero lets an inner point lying exactly on the chord still register with
        // distance 0.
        float best = -1.0f;
        for (std::size_t i = r.first + 1; i < r.last; ++i) {
            const float d = distance_to_segment(points[i], points[r.first], points[r.last]);
            if (d >= best) {  // a later point wins a tie
                best = d;
                farthest = i;
            }
        }
        // Neighbouring points have nothing between them to split at. The negated comparison also
        // ends the range when best or tolerance is NaN.
        if (r.last - r.first == 1 || !(best > tolerance)) {
            out.push_back(points[r.first]);
            if (r.with_last) out.push_back(points[r.last]);
            continue;
        }
        // The right half is pushed first so that the left half is popped first. The split point
        // comes out once: the left half leaves off its last point and the right half emits it as
        // its first.
        stack.push_back({farthest, r.last, r.with_last});
        stack.push_back({r.first, farthest, false});
    }
    return out;
}

std::vector<PointF> simplify_closed_outline(std::span<const PointF> outline, float tolerance) {
    if (outline.empty()) return {};
    std::vector<PointF> closed(outline.begin(), outline.end());
    closed.push_back(outline.front());
    std::vector<PointF> out = simplify_polyline(closed, tolerance, true);
    // At least two points are present here, since closed holds two or more and its last is kept. A
    // one-point outline goes in as {p, p} and leaves as {p}.
    out.pop_back();
    return out;
}

}  // namespace veilmark::ocr_engine

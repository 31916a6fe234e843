#include "core/ocr/orderings.h"

#include <cmath>

#include "base/stable_sort.h"

namespace veilmark {

void sort_ocr_lines(std::vector<OcrLine>& lines) {
    stable_sort_by(lines, [](const OcrLine& a, const OcrLine& b) {
        const double dt = a.bbox.y - b.bbox.y;
        // The row side is inclusive: tops exactly 6 px apart still share a row.
        if (std::fabs(dt) > kReadingOrderRowTolerance) return a.bbox.y < b.bbox.y;
        return a.bbox.x < b.bbox.x;
    });
}

void sort_f64_values(std::vector<double>& values) {
    stable_sort_by(values, [](double a, double b) { return a < b; });
}

}  // namespace veilmark

#include "redaction/orderings.h"

#include <cmath>
#include <string_view>

#include "base/stable_sort.h"

namespace veilmark {

void sort_detector_matches(std::vector<DetectorMatch>& matches) {
    stable_sort_by(matches, [](const DetectorMatch& a, const DetectorMatch& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.severity > b.severity;
    });
}

void sort_ocr_lines(std::vector<OcrLine>& lines) {
    stable_sort_by(lines, [](const OcrLine& a, const OcrLine& b) {
        const double dt = a.bbox.y - b.bbox.y;
        // The row side is inclusive: tops exactly 6 px apart still share a row.
        if (std::fabs(dt) > kReadingOrderRowTolerance) return a.bbox.y < b.bbox.y;
        return a.bbox.x < b.bbox.x;
    });
}

void sort_session_rows(std::vector<const SessionEntry*>& rows) {
    stable_sort_by(rows, [](const SessionEntry* a, const SessionEntry* b) {
        // string_view compares through char_traits<char>, which orders bytes as unsigned.
        return std::string_view(a->label) < std::string_view(b->label);
    });
}

void sort_f64_values(std::vector<double>& values) {
    stable_sort_by(values, [](double a, double b) { return a < b; });
}

}  // namespace veilmark

/*
 * Sorts detector matches and session rows in place, each with its own comparison passed to one
 * shared stable sort.
 */
#include "core/redaction/orderings.h"

#include <string_view>

#include "base/stable_sort.h"

namespace veilmark {

void sort_detector_matches(std::vector<DetectorMatch>& matches) {
    stable_sort_by(matches, [](const DetectorMatch& a, const DetectorMatch& b) {
        if (a.start != b.start) return a.start < b.start;
        // Strict comparison: matches equal in both start and severity are less in neither
        // direction, so stability decides.
        return a.severity > b.severity;
    });
}

// Reorders only the pointers; none may be null, since comparing reads each label.
void sort_session_rows(std::vector<const SessionEntry*>& rows) {
    stable_sort_by(rows, [](const SessionEntry* a, const SessionEntry* b) {
        // string_view compares through char_traits<char>, which orders bytes as unsigned.
        return std::string_view(a->label) < std::string_view(b->label);
    });
}

}  // namespace veilmark

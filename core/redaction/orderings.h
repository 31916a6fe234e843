#pragma once
// The orderings the planner and the session mapping rely on: matches of a line and rows of the
// session mapping. Both are stable and go through the program's one stable sort.

#include <vector>

#include "core/redaction/detector_match.h"
#include "core/redaction/pseudonyms.h"

namespace veilmark {

// By start, then the more severe match first; ties keep the order they were found in
// (detectors in registry order, each detector's spans in its own order).
void sort_detector_matches(std::vector<DetectorMatch>& matches);

// By the bytes of the label, a proper prefix first; numbers inside labels are not numbers.
void sort_session_rows(std::vector<const SessionEntry*>& rows);

}  // namespace veilmark

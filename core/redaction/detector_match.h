#pragma once

#include <cstddef>
#include <string>

#include "core/detection/kinds.h"

namespace veilmark {

// One kept match in one line; lives only while that line is planned.
struct DetectorMatch {
    std::string detector_id;
    DetectorKind kind = DetectorKind::PrivateKey;
    Severity severity = Severity::Contextual;
    // Byte offsets into the line's text, end exclusive.
    std::size_t start = 0;
    std::size_t end = 0;
    std::string value;
};

}  // namespace veilmark

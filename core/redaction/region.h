#pragma once
// The unit of a redaction plan, shared by the planner, the command layer and the burn engine.

#include <cstdint>
#include <optional>
#include <string>

#include "core/detection/kinds.h"
#include "core/detection/region_style.h"

namespace veilmark {

struct RedactionRegion {
    std::optional<std::string> label;
    std::optional<std::string> value;
    std::string id;  // hyphenated lower-case UUID text
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    StyleKind style = StyleKind::Solid;
    FillColour fill = FillColour::Black;
    bool is_protected = false;
    std::optional<Severity> severity;
    std::optional<DetectorKind> kind;
};

}  // namespace veilmark

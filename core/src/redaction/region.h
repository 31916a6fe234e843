#pragma once
// The unit of a redaction plan, shared by the planner, the command layer and the burn engine.

#include <cstdint>
#include <optional>
#include <string>

#include "detection/kinds.h"

namespace veilmark {

enum class StyleKind : std::uint8_t { Solid = 0, Labeled = 1, Blur = 2, Pixelate = 3 };
enum class FillColour : std::uint8_t { Black = 0, White = 1, Grey = 2 };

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

#pragma once
// How a region is drawn: a profile names the default for new regions, the planner stamps it on
// each region and the burn engine applies it.

#include <cstdint>

namespace veilmark {

enum class StyleKind : std::uint8_t { Solid = 0, Labeled = 1, Blur = 2, Pixelate = 3 };
enum class FillColour : std::uint8_t { Black = 0, White = 1, Grey = 2 };

}  // namespace veilmark

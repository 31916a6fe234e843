#pragma once

namespace veilmark {

// A rectangle in pixels of the loaded image, origin top left.
struct PixelRect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;

    bool operator==(const PixelRect&) const = default;
};

}  // namespace veilmark

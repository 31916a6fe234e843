#pragma once
// A grey page drawn with rectangles of ink, for the stages that look at the page itself.

#include <cstdint>

#include "ocr_engine/preprocess.h"

namespace veilmark::ocr_engine::testing {

inline constexpr float kPaper = 0.5f;
inline constexpr float kInk = -0.5f;

// Ink on columns [left, right) of rows [top, bottom).
struct Mark {
    std::int32_t left, top, right, bottom;
};

struct Page {
    GreyInput grey;
    Page(std::uint32_t width, std::uint32_t height)
        : grey(GreyInput::filled(width, height, kPaper)) {}
    // Columns [x0, x1) of rows [y0, y1).
    void ink(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x)
                grey.pixels
                    .data[static_cast<std::size_t>(y) * grey.width + static_cast<std::size_t>(x)] =
                    kInk;
    }
    void ink(const Mark& m) { ink(m.left, m.top, m.right, m.bottom); }
};

}  // namespace veilmark::ocr_engine::testing

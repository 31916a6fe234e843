#pragma once
// Telling ink from background in the grey page around a line, and the sizes of a recognised
// line's characters, for the stages that look at the page again after the models: marks the
// detector left out, runs of dashes the recogniser miscounted, underscores it read as spaces,
// letters it dropped at a word's edge.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ocr_engine/preprocess.h"
#include "ocr_engine/types.h"

namespace veilmark::ocr_engine {

// The background of a stretch of text is its most common shade, and text covers far less than
// half of it, so the median stands for it. A pixel is ink when it differs from the background by
// more than half the contrast of the stretch's strongest fiftieth: sparse text and runs of thin
// marks have little ink.
struct InkShades {
    float background = 0.0f;
    float threshold = 0.0f;
    bool is_ink(float v) const;
};

// The shades of the pixels of `span` (clipped to the page), or none when it is empty or too flat to
// tell ink from noise.
std::optional<InkShades> ink_shades(const GreyInput& grey, EdgeRect span);

// The first and last ink row of column x within rows [top, bottom); none when there is no ink.
struct InkRows {
    std::int32_t top = 0;
    std::int32_t bottom = 0;  // inclusive
};
std::optional<InkRows> column_ink(const GreyInput& grey, const InkShades& shades, std::int32_t x,
                                  std::int32_t top, std::int32_t bottom);

// What the stages that read a recognised line's page again know of it: its letters' median
// width (characters other than spaces and dashes), the rows its characters take and the shades
// of its ink. None when fewer than kMinLettersForWidth letters, letters under two pixels wide,
// rows under six or a page too flat say too little. `line` bounds the line's polygon.
inline constexpr std::size_t kMinLettersForWidth = 4;
struct LineInk {
    float width = 0.0f;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    InkShades shades;
    float height() const { return static_cast<float>(std::int64_t{bottom} - top); }
    // The row at a share of the height down from the top (past the bottom above 1).
    std::int32_t row_at(float share) const {
        return static_cast<std::int32_t>(std::lround(static_cast<float>(top) + share * height()));
    }
};
std::optional<LineInk> line_ink(const GreyInput& grey, const EdgeRect& line,
                                const std::vector<EngineChar>& chars);

std::int32_t centre_x(const EdgeRect& r);

}  // namespace veilmark::ocr_engine

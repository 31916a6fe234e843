/*
 * Measures ink by how far a pixel's shade lies from the local background, so dark-on-light and
 * light-on-dark text are handled alike. line_ink first takes a letter width and a row range from
 * the recognised characters, then has ink_shades derive background and threshold from sampled
 * pixels. column_ink applies such shades to one column at a time. All three return none where
 * there is too little to measure, so callers must check the result.
 */
#include "ocr_engine/ink.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace veilmark::ocr_engine {

namespace {

// Below this contrast (on the 0-to-1 grey scale) ink cannot be told from noise.
constexpr float kMinInkContrast = 0.1f;
// A target, not a hard cap: the stride is rounded down, so 8191 pixels still give stride 1 and
// 8191 samples, while 8192 give stride 2 and 4096.
constexpr std::size_t kMaxShadeSamples = 4096;

}  // namespace

bool InkShades::is_ink(float v) const {
    return std::fabs(v - background) > threshold;
}

std::optional<InkShades> ink_shades(const GreyInput& grey, EdgeRect span) {
    const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(grey.width, INT32_MAX));
    const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(grey.height, INT32_MAX));
    span.left = std::clamp(span.left, 0, w);
    span.right = std::clamp(span.right, 0, w);
    span.top = std::clamp(span.top, 0, h);
    span.bottom = std::clamp(span.bottom, 0, h);
    // Past this point there is at least one pixel, which the modulo by columns and the
    // dereferences of mid and strong rely on.
    if (span.right <= span.left || span.bottom <= span.top) return std::nullopt;
    // A long line has more pixels than the shades need. The sample steps through the pixels in
    // reading order, so that its columns shift from row to row and cannot fall in step with the
    // strokes of evenly spaced letters.
    const auto columns = static_cast<std::size_t>(span.right - span.left);
    const std::size_t total = columns * static_cast<std::size_t>(span.bottom - span.top);
    const std::size_t stride = std::max<std::size_t>(1, total / kMaxShadeSamples);
    std::vector<float> values;
    values.reserve(total / stride + 1);
    for (std::size_t k = 0; k < total; k += stride) {
        values.push_back(grey.at(
            static_cast<std::uint32_t>(span.left) + static_cast<std::uint32_t>(k % columns),
            static_cast<std::uint32_t>(span.top) + static_cast<std::uint32_t>(k / columns)));
    }
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    const float background = *mid;
    for (float& v : values) v = std::fabs(v - background);
    // With up to 50 samples this index is the last one, so the largest distance decides; 4096
    // samples give index 4014, leaving 81 others at or above it.
    auto strong = values.begin() + static_cast<std::ptrdiff_t>(values.size() * 49 / 50);
    std::nth_element(values.begin(), strong, values.end());
    if (!(*strong >= kMinInkContrast)) return std::nullopt;
    // A background of 0.9 with a strong distance of 0.6 gives a threshold of 0.3, so shades under
    // 0.6 are ink.
    return InkShades{background, *strong / 2.0f};
}

std::optional<InkRows> column_ink(const GreyInput& grey, const InkShades& shades, std::int32_t x,
                                  std::int32_t top, std::int32_t bottom) {
    // Off-page columns hold no ink, so a caller may walk past the page's edge.
    if (x < 0 || static_cast<std::int64_t>(x) >= std::int64_t{grey.width}) return std::nullopt;
    top = std::max(top, 0);
    bottom = static_cast<std::int32_t>(std::min<std::int64_t>(bottom, grey.height));
    std::optional<InkRows> rows;
    for (std::int32_t y = top; y < bottom; ++y) {
        if (!shades.is_ink(grey.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))))
            continue;
        // Blank rows in between are included: ink at rows 3 and 9 alone gives {3, 9}.
        if (!rows) rows = InkRows{y, y};
        rows->bottom = y;
    }
    return rows;
}

std::optional<LineInk> line_ink(const GreyInput& grey, const EdgeRect& line,
                                const std::vector<EngineChar>& chars) {
    std::vector<std::int64_t> widths;
    for (const EngineChar& c : chars) {
        if (c.ch != U' ' && c.ch != U'-' && c.rect.width() > 0) widths.push_back(c.rect.width());
    }
    // Also keeps chars.front() below valid, since an empty line stops here.
    if (widths.size() < kMinLettersForWidth) return std::nullopt;
    auto mid = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
    std::nth_element(widths.begin(), mid, widths.end());
    LineInk look;
    look.width = static_cast<float>(*mid);
    if (look.width < 2.0f) return std::nullopt;
    look.top = chars.front().rect.top;
    look.bottom = chars.front().rect.bottom;
    for (const EngineChar& c : chars) {
        look.top = std::min(look.top, c.rect.top);
        look.bottom = std::max(look.bottom, c.rect.bottom);
    }
    if (!(look.height() >= 6.0f)) return std::nullopt;
    const auto shades = ink_shades(grey, {line.left, look.top, line.right, look.bottom});
    if (!shades) return std::nullopt;
    look.shades = *shades;
    return look;
}

// Summed in 64 bits so that two large coordinates cannot overflow.
std::int32_t centre_x(const EdgeRect& r) {
    return static_cast<std::int32_t>((std::int64_t{r.left} + r.right) / 2);
}

}  // namespace veilmark::ocr_engine

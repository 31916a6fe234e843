// The icon is a diagonal orange gradient with three dark bars, like lines of text with the ends
// blacked out; the pixels beside each bar take half of the bar's colour so the edges do not look
// jagged when the icon is scaled.

#include "app/shell/window_icon.h"

#include "base/numeric.h"

namespace veilmark::shell {
namespace {

struct Colour {
    float r, g, b;
};

constexpr Colour kTopLeft{0xff, 0x89, 0x39};
constexpr Colour kBottomRight{0xeb, 0x5c, 0x26};
constexpr Colour kBar{0x1c, 0x1a, 0x19};

// Inclusive pixel ranges, each bar three rows high.
struct Bar {
    int first_row, last_row, first_column, last_column;
};
constexpr Bar kBars[] = {
    {9, 11, 7, 23},
    {15, 17, 7, 19},
    {20, 22, 7, 22},
};

bool on_bar(int x, int y) {
    for (const Bar& bar : kBars) {
        if (y >= bar.first_row && y <= bar.last_row && x >= bar.first_column &&
            x <= bar.last_column) {
            return true;
        }
    }
    return false;
}

// 1 on a bar, 0.5 beside one (left, right, above or below), 0 elsewhere.
float bar_cover(int x, int y) {
    if (on_bar(x, y)) return 1.0f;
    if (on_bar(x - 1, y) || on_bar(x + 1, y) || on_bar(x, y - 1) || on_bar(x, y + 1)) {
        return 0.5f;
    }
    return 0.0f;
}

}  // namespace

std::array<std::uint8_t, kIconSize * kIconSize * 4> window_icon_rgba() {
    std::array<std::uint8_t, kIconSize * kIconSize * 4> rgba{};
    constexpr float kLastDiagonal = 2.0f * (kIconSize - 1);
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            const float t = static_cast<float>(x + y) / kLastDiagonal;
            const float cover = bar_cover(x, y);
            const auto mix = [&](float top_left, float bottom_right, float bar) {
                const float background = top_left + (bottom_right - top_left) * t;
                return round_to<std::uint8_t>(background + (bar - background) * cover);
            };
            std::uint8_t* pixel = &rgba[static_cast<std::size_t>(y * kIconSize + x) * 4];
            pixel[0] = mix(kTopLeft.r, kBottomRight.r, kBar.r);
            pixel[1] = mix(kTopLeft.g, kBottomRight.g, kBar.g);
            pixel[2] = mix(kTopLeft.b, kBottomRight.b, kBar.b);
            pixel[3] = 0xff;
        }
    }
    return rgba;
}

}  // namespace veilmark::shell

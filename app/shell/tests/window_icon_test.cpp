// The drawn icon: opaque everywhere, orange from corner to corner, dark on the bars.

#include "app/shell/window_icon.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veilmark::shell {
namespace {

TEST(WindowIcon, OpaqueOrangeWithDarkBars) {
    const auto rgba = window_icon_rgba();
    static_assert(sizeof(rgba) == 32 * 32 * 4);
    for (std::size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 0xff) << i / 4;

    enum class Kind { Orange, Dark, Edge };
    struct Case {
        int x, y;
        Kind kind;
        int r = 0, g = 0, b = 0;  // the expected colour of an orange pixel, within a few steps
    };
    const Case kCases[] = {
        {0, 0, Kind::Orange, 0xff, 0x89, 0x39},
        {31, 31, Kind::Orange, 0xeb, 0x5c, 0x26},
        {31, 0, Kind::Orange, 0xf5, 0x73, 0x30},
        {7, 9, Kind::Dark},
        {23, 11, Kind::Dark},
        {19, 16, Kind::Dark},
        {22, 20, Kind::Dark},
        {20, 16, Kind::Edge},                      // just past the short bar's end
        {12, 8, Kind::Edge},                       // just above the first bar
        {6, 21, Kind::Edge},                       // just left of the last bar
        {12, 13, Kind::Orange, 0xf7, 0x77, 0x31},  // between the first two bars
        {25, 10, Kind::Orange, 0xf4, 0x70, 0x2e},  // beyond the first bar's end
    };
    for (const Case& c : kCases) {
        const std::uint8_t* p = &rgba[static_cast<std::size_t>(c.y * kIconSize + c.x) * 4];
        const int r = p[0], g = p[1], b = p[2];
        switch (c.kind) {
            case Kind::Orange:
                EXPECT_LE(std::abs(r - c.r), 3) << c.x << "," << c.y;
                EXPECT_LE(std::abs(g - c.g), 3) << c.x << "," << c.y;
                EXPECT_LE(std::abs(b - c.b), 3) << c.x << "," << c.y;
                break;
            case Kind::Dark:
                EXPECT_TRUE(r < 0x30 && g < 0x30 && b < 0x30) << c.x << "," << c.y;
                break;
            case Kind::Edge:
                // Between the bar and the background: darker than orange, lighter than a bar.
                EXPECT_TRUE(r > 0x60 && r < 0xb0 && b < 0x40) << c.x << "," << c.y << " " << r;
                break;
        }
    }
}

}  // namespace
}  // namespace veilmark::shell

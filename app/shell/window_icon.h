#pragma once
// The application's icon, drawn from code: 32 x 32 RGBA, shown by the window and the tray.

#include <array>
#include <cstdint>

namespace veilmark::shell {

inline constexpr int kIconSize = 32;

std::array<std::uint8_t, kIconSize * kIconSize * 4> window_icon_rgba();

}  // namespace veilmark::shell

#pragma once
// Screen capture through the desktop's screenshot programs.

#include <chrono>
#include <expected>
#include <string>

#include "app/commands/app_state.h"
#include "app/commands/platform.h"
#include "app/commands/records.h"

namespace veilmark::app {

struct CaptureOptions {
    // Lets the compositor take the hidden window off the screen before the tool starts.
    std::chrono::milliseconds pause{220};
    // A tool that has not finished by then is stopped and the window comes back.
    std::chrono::milliseconds tool_limit{std::chrono::minutes(3)};
};

// Hides the window, runs the first installed screenshot tool into a fresh temporary directory
// (removed on every path), shows the window again and loads the capture.
std::expected<LoadedImage, std::string> capture_screenshot(AppState& state,
                                                           const Platform& platform,
                                                           const CaptureOptions& options = {});

}  // namespace veilmark::app

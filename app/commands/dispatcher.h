#pragma once
// The one entry point from the page (and the tools and tests) to the native commands.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/app_state.h"
#include "app/commands/json.h"
#include "app/commands/platform.h"

namespace veilmark::app {

struct CommandAnswer {
    // False when the name is not a command; the caller then answers with its own not-found error.
    bool handled = false;
    // The command's value (null for commands without one) or its error text.
    std::expected<Json, std::string> result{Json()};
};

// Selects the command by its exact name, reads its arguments by key in table order (the first
// unreadable one answers its error and the body does not run), runs the body on the calling
// thread and answers.
CommandAnswer dispatch_command(AppState& state, const Platform& platform, std::string_view name,
                               const RequestJson& args);

// The names of the commands, in table order.
std::span<const std::string_view> command_names();

}  // namespace veilmark::app

#pragma once
// Which requests the page may send. The application's own commands go to the dispatcher; of the
// shell's built-in commands only those the page uses are granted, and only to the main window.

#include <string>
#include <string_view>

namespace veilmark::shell {

enum class Route {
    Dispatcher,  // one of the application's own commands
    Builtin,     // a granted shell command (event subscription, dialogs)
    Refused,
};

// Built-in commands the page may send.
inline constexpr std::string_view kListenEvent = "listen_event";
inline constexpr std::string_view kOpenDialog = "show_open_dialog";
inline constexpr std::string_view kSaveDialog = "show_save_dialog";
inline constexpr std::string_view kMessageDialog = "show_message_dialog";

Route route_request(std::string_view command, std::string_view window_label);

// The answer to a refused request; it names the command.
std::string refusal_text(std::string_view command);

}  // namespace veilmark::shell

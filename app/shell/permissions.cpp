// The page's requests are checked by exact name against two short lists; the window that sends
// them must be the main window, the only one the application opens.

#include "app/shell/permissions.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

namespace veilmark::shell {
namespace {

constexpr std::string_view kMainWindow = "main";

// The application's own commands. The shell's core does not link the command layer, so the
// names are listed here; a test holds the list equal to the dispatcher's.
constexpr std::string_view kAppCommands[] = {
    "open_image",
    "paste_image",
    "capture_screenshot",
    "ocr_ready",
    "analyze",
    "relabel",
    "chrome_scrub_presets",
    "burn_preview",
    "prepare_export",
    "export_image",
    "copy_redacted",
    "finish_export",
    "session_csv",
    "session_clear",
    "write_text_file",
    "profiles",
    "detectors_for_profile",
    "all_detector_ids",
    "take_pending_open",
    "set_tray_labels",
};
static_assert(std::size(kAppCommands) == 20, "the protocol has twenty commands");

constexpr std::string_view kGrantedBuiltins[] = {
    kListenEvent,
    kOpenDialog,
    kSaveDialog,
    kMessageDialog,
};

// Distinct names in both lists together, so one name can never have two routes; with the count
// above, a test that finds every dispatcher name here proves the two lists equal.
constexpr bool names_are_distinct() {
    std::array<std::string_view, std::size(kAppCommands) + std::size(kGrantedBuiltins)> all{};
    std::ranges::copy(kGrantedBuiltins, std::ranges::copy(kAppCommands, all.begin()).out);
    std::ranges::sort(all);
    return std::ranges::adjacent_find(all) == all.end();
}
static_assert(names_are_distinct(), "a command name is listed twice");

bool listed(std::span<const std::string_view> names, std::string_view command) {
    return std::ranges::find(names, command) != names.end();
}

}  // namespace

Route route_request(std::string_view command, std::string_view window_label) {
    if (window_label != kMainWindow) return Route::Refused;
    if (listed(kAppCommands, command)) return Route::Dispatcher;
    if (listed(kGrantedBuiltins, command)) return Route::Builtin;
    return Route::Refused;
}

std::string refusal_text(std::string_view command) {
    return "Command not allowed: " + std::string(command);
}

}  // namespace veilmark::shell

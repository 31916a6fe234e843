// What the page may ask for: the application's commands and four granted shell commands, from
// the main window only, matched by exact name.

#include "app/shell/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands/dispatcher.h"

namespace veilmark::shell {
namespace {

TEST(Permissions, RoutesByExactNameFromTheMainWindowOnly) {
    struct Case {
        std::string_view command;
        std::string_view window;
        Route route;
    };
    const Case kCases[] = {
        {"analyze", "main", Route::Dispatcher},
        {"take_pending_open", "main", Route::Dispatcher},
        {kListenEvent, "main", Route::Builtin},
        {kOpenDialog, "main", Route::Builtin},
        {kSaveDialog, "main", Route::Builtin},
        {kMessageDialog, "main", Route::Builtin},
        // Another window, or a label that is merely close, gets nothing.
        {"analyze", "settings", Route::Refused},
        {kOpenDialog, "settings", Route::Refused},
        {"analyze", "Main", Route::Refused},
        {"analyze", "main ", Route::Refused},
        {"analyze", "", Route::Refused},
        // Names are not folded, trimmed or cut at a NUL.
        {"Analyze", "main", Route::Refused},
        {" analyze", "main", Route::Refused},
        {"analyze ", "main", Route::Refused},
        {std::string_view("analyze\0x", 9), "main", Route::Refused},
        {"SHOW_OPEN_DIALOG", "main", Route::Refused},
        {"", "main", Route::Refused},
        // Shell commands the page never uses are not granted.
        {"show_folder_dialog", "main", Route::Refused},
        {"read_text_file", "main", Route::Refused},
        {"execute", "main", Route::Refused},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(route_request(c.command, c.window), c.route)
            << '"' << c.command << "\" from \"" << c.window << '"';
    }
}

// The shell keeps its own list of twenty distinct names; when every one of the dispatcher's
// twenty distinct names routes to it, the two lists are the same.
TEST(Permissions, TheDispatchersCommandsAreExactlyTheOnesRoutedToIt) {
    const std::span<const std::string_view> names = app::command_names();
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 20u);
    for (const std::string_view name : names) {
        EXPECT_EQ(route_request(name, "main"), Route::Dispatcher) << name;
    }
}

TEST(Permissions, RefusalNamesTheCommand) {
    EXPECT_EQ(refusal_text("execute"), "Command not allowed: execute");
    EXPECT_EQ(refusal_text(""), "Command not allowed: ");
}

}  // namespace
}  // namespace veilmark::shell

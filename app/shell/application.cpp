// Start-up runs in a fixed order: the single-instance check comes first, so a second launch
// hands its arguments over and ends before touching GTK; then the pending file, the state, the
// display, the window and the tray.

#include "app/shell/application.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands/app_state.h"
#include "app/commands/posix_process.h"
#include "app/shell/arg_scan.h"
#include "app/shell/command_bridge.h"
#include "app/shell/gtk_clipboard.h"
#include "app/shell/gtk_thread.h"
#include "app/shell/gtk_window_control.h"
#include "app/shell/main_window.h"
#include "app/shell/test_trace.h"
#include "app/shell/tray.h"

namespace veilmark::shell {
namespace {

using app::Json;

constexpr const char* kApplicationId = "com.veilmark.app";
constexpr const char* kHandOverAction = "hand-over";
// The second launch's arguments and working directory, as bytes: names that are not UTF-8
// arrive unchanged, for the argument scan to pass over.
constexpr const char* kHandOverType = "(aayay)";
constexpr int kNoDisplayStatus = 101;

// Everything that lives while the GTK loop runs, built in this order and torn down in reverse:
// the tray first, then the bridge (which waits for a running command), then the window.
struct Shell {
    explicit Shell(app::AppState& s)
        : state(s),
          window_control(window.window()),
          platform{&env, &window_control, &clipboard, &runner, &pause},
          bridge(state, platform, window) {}

    app::AppState& state;
    MainWindow window;
    app::ProcessEnvironment env;
    GtkWindowControl window_control;
    GtkClipboardService clipboard;
    app::PosixProcessRunner runner;
    app::ThreadPause pause;
    const app::Platform platform;
    CommandBridge bridge;
    std::optional<Tray> tray;
    bool evaluated = false;  // the test script runs on the first load only
    // A file was named whose name is not UTF-8 text, and the page has not been told yet.
    bool name_notice_pending = false;
};

std::string current_dir() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};  // relative arguments are then passed over
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Says why there is no single-instance check, with the bus's own reason when it gives one.
void report_no_session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    std::fprintf(stderr, "veilmark: no single-instance check: no session bus%s%s\n",
                 error != nullptr ? ": " : "", error != nullptr ? error->message : "");
    g_clear_error(&error);
    if (bus != nullptr) g_object_unref(bus);
}

// The second launch's part: the running instance gets the arguments and acts on them itself.
// Only the sending is waited for, so this launch ends at once.
void hand_over(GApplication* application, int argc, char** argv) {
    const std::string cwd = current_dir();
    GVariant* parts[] = {g_variant_new_bytestring_array(argv, argc),
                         g_variant_new_bytestring(cwd.c_str())};
    g_action_group_activate_action(G_ACTION_GROUP(application), kHandOverAction,
                                   g_variant_new_tuple(parts, 2));
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
}

std::vector<std::string> handed_over_arguments(GVariant* parameter, std::string& cwd) {
    std::vector<std::string> args;
    GVariant* list = g_variant_get_child_value(parameter, 0);
    GVariant* dir = g_variant_get_child_value(parameter, 1);
    gsize count = 0;
    const gchar** strings = g_variant_get_bytestring_array(list, &count);
    args.assign(strings, strings + count);
    g_free(strings);
    cwd = g_variant_get_bytestring(dir);
    g_variant_unref(list);
    g_variant_unref(dir);
    return args;
}

// The page hears through "open-file" that the file named to it could not be handed over; a
// page not yet listening hears it once it subscribes.
void tell_name_not_utf8(Shell& shell) {
    if (shell.bridge.listening("open-file")) {
        shell.bridge.emit("open-file", Json{{"error", kNameNotUtf8Text}});
        shell.name_notice_pending = false;
    } else {
        shell.name_notice_pending = true;
    }
}

// The primary's part, on the GTK thread: the window comes to the front and the named file, if
// any, is opened by the page; a page not yet listening finds it as the pending file instead.
void receive_hand_over(app::AppState& state, Shell* shell, GVariant* parameter) {
    trace_line("hand-over");
    std::string cwd;
    const std::vector<std::string> args = handed_over_arguments(parameter, cwd);
    if (shell != nullptr) shell->window.show_in_front();
    const FileArgument file = find_handed_over_file(args, cwd);
    if (!file.path) {
        if (file.name_not_utf8 && shell != nullptr) tell_name_not_utf8(*shell);
        return;
    }
    if (shell != nullptr && shell->bridge.listening("open-file")) {
        shell->bridge.emit("open-file", Json(*file.path));
    } else {
        *state.pending_open.lock() = *file.path;
    }
}

struct HandOverTarget {
    app::AppState* state;
    Shell** shell;  // none until the window exists
};

void on_hand_over(GSimpleAction*, GVariant* parameter, gpointer data) {
    const auto* target = static_cast<HandOverTarget*>(data);
    receive_hand_over(*target->state, *target->shell, parameter);
}

// The directory of the executable when it holds the application's assets; otherwise the
// command layer falls back to the source tree it was built from.
std::optional<std::filesystem::path> installed_resource_dir() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    const std::filesystem::path dir = exe.parent_path();
    if (!std::filesystem::is_directory(dir / "assets", error)) return std::nullopt;
    return dir;
}

// The web engine's default renderer shares frames through a GPU render node. Without one (a
// virtual display, a machine without a GPU driver) it waits seconds for the first frame and the
// window stays blank meanwhile; the engine then draws in software from the start. A choice the
// user made in the environment is kept. Called before any other thread exists.
void prefer_software_frames_without_gpu() {
    if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0) return;
    }
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
}

// Overlay scroll bars fade in and out by animation: the regions list's bar appears when a scan's
// rows first overflow it, and its fade kept the web view redrawing for seconds while the user
// reviews. Classic bars are drawn once and never cover a row's end. A choice the user made in
// the environment is kept.
void keep_scroll_bars_shown() {
    if (g_getenv("GTK_OVERLAY_SCROLLING") != nullptr) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr || g_object_class_find_property(G_OBJECT_GET_CLASS(settings),
                                                            "gtk-overlay-scrolling") == nullptr) {
        return;
    }
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
}

void run_test_script(Shell& shell) {
    std::optional<std::string> script = test_eval_script();
    if (!script || shell.evaluated) return;
    shell.evaluated = true;
    webkit_web_view_call_async_javascript_function(
        shell.window.view(), script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            if (value == nullptr) {
                trace_line(std::string("eval error ") + (error ? error->message : ""));
                g_clear_error(&error);
                return;
            }
            char* json = jsc_value_to_json(value, 0);
            trace_line(std::string("eval ") + (json ? json : "null"));
            g_free(json);
            g_object_unref(value);
        },
        nullptr);
}

// The tray's quit: the window goes at once, though the process lives on until the running
// command lets the bridge's worker stop (the rest of a long scan). The clipboard connection is
// released while the loop still runs (it may have to withdraw our offer), and a command waiting
// on the GTK thread is let go first so it cannot hold the clipboard lock meanwhile.
void quit(Shell& shell) {
    trace_line("quit");
    shell.window.withdraw();
    GtkThread::close();
    std::unique_ptr<app::ClipboardConnection> connection = std::move(*shell.state.clipboard.lock());
    connection.reset();
    gtk_main_quit();
}

void on_tray_click(Shell& shell, std::string_view id) {
    if (id == "quit") return quit(shell);
    shell.window.show_in_front();
    if (id == "show") return;
    shell.bridge.emit("tray://" + std::string(id), Json());
}

}  // namespace

int run_application(int argc, char** argv) {
    prefer_software_frames_without_gpu();

    // (1) One instance per user session. GLib is not given the arguments: they are ours alone.
    GApplication* application = g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* action = g_simple_action_new(kHandOverAction, G_VARIANT_TYPE(kHandOverType));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    GError* error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
        // There is no other instance to find; this one carries on.
        std::fprintf(stderr, "veilmark: no single-instance check: %s\n", error->message);
        g_clear_error(&error);
    } else if (g_application_get_is_remote(application)) {
        // The application object is left as it is: releasing a remote one makes GLib warn.
        hand_over(application, argc, argv);
        return 0;
    } else if (g_application_get_dbus_connection(application) == nullptr) {
        // GLib registers without a session bus as if this were the only instance: a second
        // launch would open a second window, so the user is told why.
        report_no_session_bus();
    }

    // (2) and (3): the file named on the command line, for the page to take once it is ready.
    const std::vector<std::string> args(argv, argv + argc);
    const FileArgument pending = find_pending_open(args);
    app::AppState state(pending.path);
    *state.resource_dir.lock() = installed_resource_dir();

    Shell* running = nullptr;
    HandOverTarget target{&state, &running};
    g_signal_connect(action, "activate", G_CALLBACK(on_hand_over), &target);

    // (4) The display. GTK is not given the arguments either.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        std::fprintf(stderr, "error while building Veilmark: cannot open display%s%s\n",
                     display ? " " : "", display ? display : "");
        return kNoDisplayStatus;
    }
    GtkThread::adopt_current();
    keep_scroll_bars_shown();

    {
        // (5) The window with the page, then (6) the tray.
        Shell shell(state);
        shell.name_notice_pending = pending.name_not_utf8;
        // A notice still waiting goes out when the page subscribes, before or after its load.
        shell.bridge.on_listen([&shell](std::string_view event) {
            if (event == "open-file" && shell.name_notice_pending) tell_name_not_utf8(shell);
        });
        shell.window.set_hooks(MainWindowHooks{
            .page_loaded =
                [&shell] {
                    trace_line("ready");
                    run_test_script(shell);
                },
            .page_replaced = [&shell] { shell.bridge.forget_listeners(); },
            .files_dropped =
                [&shell](std::vector<std::string> paths) {
                    shell.bridge.emit("drag-drop", Json{{"paths", std::move(paths)}});
                },
            .dropped_name_not_utf8 =
                [&shell] {
                    shell.bridge.emit("drag-drop",
                                      Json{{"paths", Json::array()}, {"error", kNameNotUtf8Text}});
                },
        });
        shell.window.load_page();
        shell.window.show_in_front();
        shell.tray.emplace(state, [&shell](std::string_view id) { on_tray_click(shell, id); });
        running = &shell;

        gtk_main();
        running = nullptr;
    }
    g_object_unref(action);
    g_object_unref(application);
    return 0;
}

}  // namespace veilmark::shell

// Dialogs are asynchronous: each keeps its answer beside the dialog and settles it from the
// response signal, so the GTK loop runs on unchanged while one is open.

#include "app/shell/dialogs.h"

#include <cctype>
#include <memory>
#include <utility>
#include <vector>

#include "app/shell/arg_scan.h"

namespace veilmark::shell {
namespace {

using app::Json;
using app::RequestJson;

// One filter as the page sent it. Either member may be empty, since both keys are optional, and
// the extensions stay raw until add_filters turns them into patterns.
struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// A member of `options` by key: absent and null read as missing; any other type than the
// expected one is an error naming the key.
const RequestJson* member(const RequestJson& options, const char* key) {
    // Options that are not an object at all count as having no members, so every dialog falls back
    // to its defaults.
    if (!options.is_object()) return nullptr;
    const auto it = options.find(key);
    if (it == options.end() || it->is_null()) return nullptr;
    // Points into `options` without a copy, so the result is valid only as long as `options` is.
    return &*it;
}

// For a bad list entry the key is that of the list: in {filters: [3]} the message names "filters".
std::string wrong_type(const char* key, const RequestJson& found, std::string_view expected) {
    return "Invalid dialog option \"" + std::string(key) +
           "\": " + app::invalid_type(found, expected);
}

// All or nothing: the first wrong type ends the reading with an error, and a missing list is
// simply no filters.
std::expected<std::vector<Filter>, std::string> read_filters(const RequestJson& options) {
    std::vector<Filter> filters;
    const RequestJson* list = member(options, "filters");
    if (list == nullptr) return filters;
    if (!list->is_array()) return std::unexpected(wrong_type("filters", *list, "an array"));
    for (const RequestJson& entry : *list) {
        if (!entry.is_object()) return std::unexpected(wrong_type("filters", entry, "an object"));
        Filter filter;
        if (const RequestJson* name = member(entry, "name")) {
            if (!name->is_string()) return std::unexpected(wrong_type("name", *name, "a string"));
            filter.name = name->get<std::string>();
        }
        if (const RequestJson* exts = member(entry, "extensions")) {
            if (!exts->is_array()) {
                return std::unexpected(wrong_type("extensions", *exts, "an array"));
            }
            for (const RequestJson& ext : *exts) {
                if (!ext.is_string()) {
                    return std::unexpected(wrong_type("extensions", ext, "a string"));
                }
                filter.extensions.push_back(ext.get<std::string>());
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// "png" becomes "*.[pP][nN][gG]", so "SHOT.PNG" is offered as well as "shot.png". "*" admits
// every file. An extension with a character that means something to the pattern matcher is
// left out rather than allowed to widen the filter.
std::optional<std::string> extension_pattern(std::string_view ext) {
    // Tested before the loop, which would reject the asterisk like any other special character.
    if (ext == "*") return "*";
    // One leading dot is dropped, so ".png" and "png" give the same pattern, and ".tar.gz" becomes
    // "*.[tT][aA][rR].[gG][zZ]".
    if (ext.starts_with('.')) ext.remove_prefix(1);
    // Both "" and "." end here instead of becoming the pattern "*.".
    if (ext.empty()) return std::nullopt;
    std::string pattern = "*.";
    for (const char c : ext) {
        // The character functions are defined for unsigned char values; a plain char above 0x7f
        // could be negative.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (std::isdigit(u) || c == '-' || c == '_' || c == '+' || c == '.') {
            pattern += c;
        } else {
            // One such character drops the whole extension: "p?g" yields no pattern, not a
            // shortened one.
            return std::nullopt;
        }
    }
    return pattern;
}

// An extension without a pattern is skipped while its filter is still added, under its name and
// with whatever patterns remain.
void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
    for (const Filter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            if (auto pattern = extension_pattern(ext)) {
                gtk_file_filter_add_pattern(filter, pattern->c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// The chosen path as page text. File names are bytes; one that is not UTF-8 could not travel
// to the page and come back unchanged, so it is refused with a message instead.
std::expected<Json, std::string> path_text(char* filename) {
    // Takes ownership before any check, so each return below frees the string; callers must not
    // free it themselves.
    std::unique_ptr<char, decltype(&g_free)> owned(filename, g_free);
    // No file name gives JSON null, the same answer as a cancelled dialog.
    if (filename == nullptr) return Json();
    if (!g_utf8_validate(filename, -1, nullptr)) {
        return std::unexpected(kNameNotUtf8Text);
    }
    return Json(std::string(filename));
}

// Gives an array of all the chosen paths, or an error if even one name is not UTF-8; the page
// never gets a partial list.
std::expected<Json, std::string> chosen_paths(GtkFileChooser* chooser) {
    Json paths = Json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    std::expected<Json, std::string> out = Json();
    // Goes on to the end even after an error, because path_text is what frees each name; stopping
    // early would leak the rest.
    for (GSList* it = files; it != nullptr; it = it->next) {
        auto one = path_text(static_cast<char*>(it->data));
        if (!one) {
            out = std::unexpected(std::move(one.error()));
        } else if (out) {
            paths.push_back(std::move(*one));
        }
    }
    // Frees the list cells alone, since the names they pointed to are already gone.
    g_slist_free(files);
    if (!out) return out;
    return paths;
}

// Lives on the heap beside one open file dialog, and is deleted when its signal handler is
// removed.
struct FileDialog {
    DialogAnswer answer;
    bool multiple = false;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<FileDialog*>(data);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    std::expected<Json, std::string> result = Json();
    // Every other response, such as cancelling or closing, leaves the result null.
    if (response == GTK_RESPONSE_ACCEPT) {
        // With `multiple` the answer is an array even for one file, ["/a.png"]; without it, the
        // bare string "/a.png".
        result = state->multiple ? chosen_paths(chooser)
                                 : path_text(gtk_file_chooser_get_filename(chooser));
    }
    // Taken out first: the answer is settled once, and the dialog is released after it.
    DialogAnswer answer = std::move(state->answer);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly; a second
    // response would then find nothing to call.
    state->answer = nullptr;
    if (answer) answer(std::move(result));
    // Drops the reference gtk_file_chooser_native_new returned, as GTK does not own native
    // dialogs. `state` goes with the handler, so nothing may use it after this.
    g_object_unref(dialog);
}

// Takes over the caller's reference to the dialog, which on_file_response releases, and returns as
// soon as the dialog is shown.
void run_file_dialog(GtkFileChooserNative* native, bool multiple, DialogAnswer answer) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // The handler owns the state: the last function deletes it when the handler goes, so no other
    // code may free it.
    g_signal_connect_data(
        native, "response", G_CALLBACK(on_file_response),
        new FileDialog{std::move(answer), multiple},
        [](gpointer data, GClosure*) { delete static_cast<FileDialog*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void on_message_response(GtkDialog* self, gint response, gpointer data) {
    auto* pending = static_cast<DialogAnswer*>(data);
    DialogAnswer settle = std::move(*pending);
    *pending = nullptr;
    // Yes and OK answer true; anything else, including closing the window, answers false and not
    // null.
    if (settle) settle(Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
    // GTK owns top-level windows, so this one is destroyed rather than unreferenced. That removes
    // the handler and with it `pending`, which is why the answer was moved to a local first.
    gtk_widget_destroy(GTK_WIDGET(self));
}

}  // namespace

// Checks the options before creating the dialog, so a bad one is answered during this call, with
// nothing shown and nothing to release.
void show_open_dialog(GtkWindow* parent, const RequestJson& options, DialogAnswer answer) {
    auto filters = read_filters(options);
    if (!filters) return answer(std::unexpected(std::move(filters.error())));
    bool multiple = false;
    if (const RequestJson* m = member(options, "multiple")) {
        if (!m->is_boolean())
            return answer(std::unexpected(wrong_type("multiple", *m, "a boolean")));
        multiple = m->get<bool>();
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        "Open image", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // The answer is read as a file name, which a file without a local path does not have.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, *filters);
    run_file_dialog(native, multiple, std::move(answer));
}

// Follows the same order as the open dialog: every option is read and checked before any GTK
// object exists.
void show_save_dialog(GtkWindow* parent, const RequestJson& options, DialogAnswer answer) {
    auto filters = read_filters(options);
    if (!filters) return answer(std::unexpected(std::move(filters.error())));
    std::string default_path;
    if (const RequestJson* d = member(options, "defaultPath")) {
        if (!d->is_string()) {
            return answer(std::unexpected(wrong_type("defaultPath", *d, "a string")));
        }
        default_path = d->get<std::string>();
    }
    // The page names what is being saved; a dialog it did not name claims nothing.
    std::string title = "Save";
    if (const RequestJson* t = member(options, "title")) {
        if (!t->is_string()) return answer(std::unexpected(wrong_type("title", *t, "a string")));
        title = t->get<std::string>();
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    // GTK asks before an existing file is replaced, so an accepted path has already been confirmed
    // by the user.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, *filters);
    if (!default_path.empty()) {
        // For "/data/" this gives "data", so the trailing slash has to be looked for in
        // `default_path` below, not in `base`.
        std::unique_ptr<char, decltype(&g_free)> base(g_path_get_basename(default_path.c_str()),
                                                      g_free);
        // "/data/shot.png" opens /data and suggests "shot.png". A relative "out/shot.png" suggests
        // the name too, but leaves the starting folder to GTK.
        if (g_path_is_absolute(default_path.c_str())) {
            std::unique_ptr<char, decltype(&g_free)> dir(g_path_get_dirname(default_path.c_str()),
                                                         g_free);
            gtk_file_chooser_set_current_folder(chooser, dir.get());
        }
        // A path ending in "/" has no file name to suggest.
        if (!default_path.ends_with('/')) gtk_file_chooser_set_current_name(chooser, base.get());
    }
    run_file_dialog(native, false, std::move(answer));
}

// Shows the text with an OK button, or Yes and No, and answers with a boolean from
// on_message_response. An option of the wrong type is answered with an error before any dialog is
// created.
void show_message_dialog(GtkWindow* parent, const std::string& text, const RequestJson& options,
                         DialogAnswer answer) {
    struct Kind {
        std::string_view name;
        GtkMessageType type;
    };
    static constexpr Kind kKinds[] = {
        {"info", GTK_MESSAGE_INFO},
        {"warning", GTK_MESSAGE_WARNING},
        {"error", GTK_MESSAGE_ERROR},
    };
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (const RequestJson* k = member(options, "kind")) {
        if (!k->is_string()) return answer(std::unexpected(wrong_type("kind", *k, "a string")));
        // A string that matches no row leaves the type at info; it is not an error, unlike a value
        // that is not a string.
        for (const Kind& kind : kKinds) {
            if (kind.name == k->get_ref<const std::string&>()) type = kind.type;
        }
    }
    bool yes_no = false;
    if (const RequestJson* b = member(options, "buttons")) {
        if (!b->is_string()) return answer(std::unexpected(wrong_type("buttons", *b, "a string")));
        // Any string other than "yes-no" gives the single OK button.
        yes_no = b->get_ref<const std::string&>() == "yes-no";
        // Must come after `kind` is read, because it overrides it: {kind: "warning", buttons:
        // "yes-no"} is shown as a question.
        if (yes_no) type = GTK_MESSAGE_QUESTION;
    }
    std::string title = "Veilmark";
    if (const RequestJson* t = member(options, "title")) {
        if (!t->is_string()) return answer(std::unexpected(wrong_type("title", *t, "a string")));
        title = t->get<std::string>();
    }

    // The text goes in as an argument to "%s", so a percent sign in it, as in "50% done", is shown
    // and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // When the parent is destroyed, this dialog goes with it without a response. The last function
    // then frees the answer uncalled, and the page's reply is rejected once its last holder is
    // gone.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_message_response), new DialogAnswer(std::move(answer)),
        [](gpointer data, GClosure*) { delete static_cast<DialogAnswer*>(data); }, GConnectFlags{});
    gtk_widget_show(dialog);
}

}  // namespace veilmark::shell

#include "app/shell/main_window.h"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>

#include "app/shell/assets.h"
#include "app/shell/window_icon.h"

namespace veilmark::shell {
namespace {

constexpr const char* kTitle = "Veilmark";
constexpr const char* kStartPage = "veilmark://app/index.html";
constexpr const char* kScheme = "veilmark";
constexpr const char* kUriList = "text/uri-list";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 840;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;
constexpr GdkRGBA kBackground{0x11 / 255.0, 0x11 / 255.0, 0x11 / 255.0, 1.0};

using GFreeString = std::unique_ptr<char, decltype(&g_free)>;

bool on_origin(const char* uri) {
    return uri != nullptr && std::string_view(uri).starts_with(kAppOrigin);
}

// Answers a request of the page's scheme from the compiled-in files alone: an unknown path, or
// any host but the page's, is a 404 and never a look at the disk.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    std::optional<ServedAsset> asset;
    if (on_origin(webkit_uri_scheme_request_get_uri(request))) {
        asset = load_asset(webkit_uri_scheme_request_get_path(request));
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    GInputStream* body = nullptr;
    gint64 length = 0;
    if (asset) {
        length = static_cast<gint64>(asset->bytes.size());
        GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
        body = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        // Without the header fetch() sees no type; the policy travels with every file.
        soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    content_security_policy().c_str());
    } else {
        body = g_memory_input_stream_new();
        soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    g_object_unref(body);
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
    if (asset) webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The page has no menu of its own, and the engine's (back, forward, stop, reload) would only
// offer to throw the user's work away.
gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
    return TRUE;
}

// The page is laid out for one scale; whatever changes the zoom (a gesture, a key a future
// engine adds) is undone.
void keep_unzoomed(WebKitWebView* view, GParamSpec*, gpointer) {
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

std::string user_dir(const char* base, const char* leaf) {
    GFreeString path(g_build_filename(base, "veilmark", leaf, nullptr), g_free);
    g_mkdir_with_parents(path.get(), 0700);
    return path.get();
}

void set_icon(GtkWindow* window) {
    const auto rgba = window_icon_rgba();
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                kIconSize, kIconSize * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

void set_background(GtkWindow* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #111111; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// A drag of files from another program. Drags that start inside the page stay the page's.
bool is_outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
}

}  // namespace

MainWindow::MainWindow() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, kTitle);
    gtk_window_set_default_size(window_, kDefaultWidth, kDefaultHeight);
    GdkGeometry geometry{};
    geometry.min_width = kMinWidth;
    geometry.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    set_icon(window_);
    set_background(window_);
    // Closing only hides: the tray keeps the application, and the page keeps its state.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    // Its own context and data directory, so the page's stored settings persist across restarts
    // and are shared with no other program.
    const std::string data_dir = user_dir(g_get_user_data_dir(), "webdata");
    const std::string cache_dir = user_dir(g_get_user_cache_dir(), "webcache");
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), kScheme);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    content_manager_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content_manager_, "settings",
                                         settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);
    webkit_web_view_set_background_color(view_, &kBackground);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(view_, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(keep_unzoomed), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // A crashed page process leaves a blank window; the page is loaded again instead.
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_crashed), this);
    // Connected before WebKit's own handlers run (they are the class's, run last), so a file
    // drop from another program never reaches the page: it gets the paths as an event instead.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
}

MainWindow::~MainWindow() {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(content_manager_);
}

void MainWindow::load_page() {
    own_load_pending_ = true;
    webkit_web_view_load_uri(view_, kStartPage);
}

void MainWindow::show_in_front() {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

void MainWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::withdraw() {
    gtk_widget_hide(GTK_WIDGET(window_));
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
}

bool MainWindow::on_app_origin() const {
    return on_origin(webkit_web_view_get_uri(view_));
}

// The page holds the user's image, regions and edits and nothing else can bring them back, so
// the view only ever goes where the window itself sends it: the start page, once per load. A
// reload, a step back or forward and any navigation the document starts are refused, whatever
// key, gesture or script asks for them. New windows are refused too.
gboolean MainWindow::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const bool own_load = self->own_load_pending_ && uri != nullptr &&
                                  std::string_view(uri) == kStartPage &&
                                  webkit_navigation_action_get_navigation_type(action) ==
                                      WEBKIT_NAVIGATION_TYPE_OTHER;
            if (own_load) {
                self->own_load_pending_ = false;
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    const MainWindowHooks& hooks = static_cast<MainWindow*>(self)->hooks_;
    if (event == WEBKIT_LOAD_COMMITTED && hooks.page_replaced) hooks.page_replaced();
    if (event == WEBKIT_LOAD_FINISHED && hooks.page_loaded) hooks.page_loaded();
}

void MainWindow::on_page_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<MainWindow*>(self)->load_page();
}

gboolean MainWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                    gpointer) {
    if (!is_outside_file_drag(context)) return FALSE;
    // Accepted whatever the page would say, since the drop is handled here and not by the page.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean MainWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                  guint time, gpointer self) {
    if (!is_outside_file_drag(context)) return FALSE;
    static_cast<MainWindow*>(self)->drop_pending_ = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void MainWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                       GtkSelectionData* selection, guint, guint time,
                                       gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    if (!self->drop_pending_) return;
    self->drop_pending_ = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");

    std::vector<std::string> paths;
    bool name_not_utf8 = false;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri != nullptr; ++uri) {
            // Only local files have a path; other addresses in the list are passed over.
            GFreeString path(g_filename_from_uri(*uri, nullptr, nullptr), g_free);
            if (!path) continue;
            if (g_utf8_validate(path.get(), -1, nullptr)) {
                paths.emplace_back(path.get());
            } else {
                name_not_utf8 = true;
            }
        }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty()) {
        if (self->hooks_.files_dropped) self->hooks_.files_dropped(std::move(paths));
    } else if (name_not_utf8 && self->hooks_.dropped_name_not_utf8) {
        // The page cannot be given such a name, but the user must learn why nothing opened.
        self->hooks_.dropped_name_not_utf8();
    }
}

}  // namespace veilmark::shell

#pragma once
// The application's one window: a web view that shows the embedded page and nothing else. It
// serves the page from the compiled-in files, refuses every other navigation (reloads included),
// new windows and the engine's context menu, and takes dropped files itself so the page only
// ever hears their paths.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::shell {

// The page's origin: the only place the web view may go and the only sender the bridge hears.
inline constexpr std::string_view kAppOrigin = "veilmark://app/";

struct MainWindowHooks {
    std::function<void()> page_loaded;    // the page finished loading
    std::function<void()> page_replaced;  // a new document took the view
    std::function<void(std::vector<std::string>)> files_dropped;
    std::function<void()> dropped_name_not_utf8;  // only local files whose names are not UTF-8
};

class MainWindow {
  public:
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void set_hooks(MainWindowHooks hooks) { hooks_ = std::move(hooks); }
    // Loads the start page; the bridge is set up before, so the page finds it at once.
    void load_page();

    // Shows the window, unminimised and in front.
    void show_in_front();
    void show();
    // Hides the window and tells the display server at once, for when the loop stops next.
    void withdraw();

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    WebKitUserContentManager* content_manager() const { return content_manager_; }
    // True while the view shows a document of the page's origin.
    bool on_app_origin() const;

  private:
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                  gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_page_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*,
                                      guint, guint, gpointer);

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    MainWindowHooks hooks_;
    bool drop_pending_ = false;      // our own drop asked for the file list and waits for it
    bool own_load_pending_ = false;  // load_page asked for the start page; it may go there once
};

}  // namespace veilmark::shell

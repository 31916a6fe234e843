// The indicator shows an icon by name from a theme directory, so the drawn icon is written once
// as a PNG into a directory private to the user; the menu is a plain GTK menu the indicator
// exports.

#include "app/shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <utility>

#include "app/shell/gtk_thread.h"
#include "app/shell/window_icon.h"

namespace veilmark::shell {
namespace {

constexpr const char* kIndicatorId = "veilmark";
constexpr const char* kIconName = "veilmark-tray";
constexpr const char* kTitle = "Veilmark \u2014 destructive screenshot redaction";

struct MenuEntry {
    const char* id;  // empty for a separator
    const char* label;
};

constexpr MenuEntry kMenu[] = {
    {"capture", "Capture region"}, {"paste", "Paste from clipboard"},
    {"open", "Open image\u2026"},  {"", ""},
    {"show", "Show Veilmark"},     {"quit", "Quit Veilmark"},
};

class GtkTrayMenuItem final : public app::TrayMenuItem {
  public:
    explicit GtkTrayMenuItem(GtkMenuItem* item) : item_(GTK_MENU_ITEM(g_object_ref(item))) {}
    ~GtkTrayMenuItem() override {
        // The last holder may be a command on the worker; the widget is released on GTK's.
        GtkMenuItem* item = item_;
        if (GtkThread::is_current()) {
            g_object_unref(item);
        } else {
            GtkThread::post([item] { g_object_unref(item); });
        }
    }

    void set_text(const std::string& text) override {
        GtkThread::call([this, &text] { gtk_menu_item_set_label(item_, text.c_str()); });
    }

  private:
    GtkMenuItem* item_;
};

// The directory of the icon file: the user's runtime directory, readable by the user alone.
std::string write_icon() {
    std::unique_ptr<char, decltype(&g_free)> dir(
        g_build_filename(g_get_user_runtime_dir(), "veilmark", nullptr), g_free);
    g_mkdir_with_parents(dir.get(), 0700);
    std::unique_ptr<char, decltype(&g_free)> file(
        g_build_filename(dir.get(), (std::string(kIconName) + ".png").c_str(), nullptr), g_free);
    const auto rgba = window_icon_rgba();
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                kIconSize, kIconSize * 4);
    g_bytes_unref(bytes);
    gdk_pixbuf_save(icon, file.get(), "png", nullptr, nullptr);
    g_object_unref(icon);
    return dir.get();
}

struct ClickTarget {
    const std::function<void(std::string_view)>* clicked;
    const char* id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
    const auto* target = static_cast<ClickTarget*>(data);
    (*target->clicked)(target->id);
}

}  // namespace

Tray::Tray(app::AppState& state, std::function<void(std::string_view)> clicked)
    : state_(state), clicked_(std::move(clicked)) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    GtkWidget* show_item = nullptr;
    std::vector<app::TrayItem> items;
    for (const MenuEntry& entry : kMenu) {
        if (*entry.id == '\0') {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_item_activated), new ClickTarget{&clicked_, entry.id},
            [](gpointer data, GClosure*) { delete static_cast<ClickTarget*>(data); },
            GConnectFlags{});
        if (std::string_view(entry.id) == "show") show_item = item;
        items.push_back({entry.id, std::make_shared<GtkTrayMenuItem>(GTK_MENU_ITEM(item))});
    }
    gtk_widget_show_all(menu_);
    *state_.tray_items.lock() = std::move(items);

    const std::string icon_dir = write_icon();
    indicator_ =
        app_indicator_new(kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
    app_indicator_set_icon_full(indicator_, kIconName, kTitle);
    app_indicator_set_title(indicator_, kTitle);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // The indicator has no click of its own; a middle click (where the host offers one) shows
    // the window as "Show Veilmark" does.
    app_indicator_set_secondary_activate_target(indicator_, show_item);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
    state_.tray_items.lock()->clear();
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

}  // namespace veilmark::shell

#pragma once
// The status-area icon and its menu. The items are registered in the state so commands can
// relabel them; their clicks are handed to the application as the item's id.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "app/commands/app_state.h"

typedef struct _AppIndicator AppIndicator;

namespace veilmark::shell {

class Tray {
  public:
    // `clicked` receives "capture", "paste", "open", "show" or "quit" on the GTK thread.
    Tray(app::AppState& state, std::function<void(std::string_view id)> clicked);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

  private:
    app::AppState& state_;
    std::function<void(std::string_view)> clicked_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

}  // namespace veilmark::shell

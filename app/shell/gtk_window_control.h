#pragma once
// The main window as the commands see it: hide, show and focus, each carried out on the GTK
// thread while the calling worker waits.

#include <gtk/gtk.h>

#include "app/commands/platform.h"

namespace veilmark::shell {

class GtkWindowControl final : public app::WindowControl {
  public:
    explicit GtkWindowControl(GtkWindow* window) : window_(window) {}

    void hide() override;
    void show() override;
    void focus() override;

  private:
    GtkWindow* window_;  // owned by the main window, which outlives the command worker
};

}  // namespace veilmark::shell

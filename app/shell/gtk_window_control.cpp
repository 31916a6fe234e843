#include "app/shell/gtk_window_control.h"

#include "app/shell/gtk_thread.h"

namespace veilmark::shell {

void GtkWindowControl::hide() {
    GtkThread::call([this] {
        gtk_widget_hide(GTK_WIDGET(window_));
        // A round trip, not only a flush: when it returns the server has unmapped the window,
        // so a screenshot taken next cannot show it.
        gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(window_)));
    });
}

void GtkWindowControl::show() {
    GtkThread::call([this] { gtk_widget_show(GTK_WIDGET(window_)); });
}

void GtkWindowControl::focus() {
    GtkThread::call([this] {
        // Presenting a minimised window would bring it back: a window the user minimised
        // before a capture stays minimised, and GTK maps it minimised again on show.
        GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window_));
        if (shown == nullptr || (gdk_window_get_state(shown) & GDK_WINDOW_STATE_ICONIFIED) != 0) {
            return;
        }
        gtk_window_present(window_);
    });
}

}  // namespace veilmark::shell

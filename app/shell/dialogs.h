#pragma once
// The page's file and message dialogs. Each is shown without blocking and answers once, from
// its response: a path (or a list of paths), true or false, or null when cancelled.

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <string>

#include "app/commands/json.h"

namespace veilmark::shell {

using DialogAnswer = std::function<void(std::expected<app::Json, std::string>)>;

// options: {filters: [{name, extensions: [...]}], multiple}
void show_open_dialog(GtkWindow* parent, const app::RequestJson& options, DialogAnswer answer);

// options: {title, defaultPath, filters}
void show_save_dialog(GtkWindow* parent, const app::RequestJson& options, DialogAnswer answer);

// options: {title, kind: "info" | "warning" | "error", buttons: "yes-no" | "ok"}
void show_message_dialog(GtkWindow* parent, const std::string& text,
                         const app::RequestJson& options, DialogAnswer answer);

}  // namespace veilmark::shell

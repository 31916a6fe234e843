#pragma once
// The regular clipboard through GTK. A connection is used from the command worker: every
// clipboard operation runs on the GTK thread, answered from GTK's callbacks while the worker
// waits, so the main loop never nests.

#include "app/commands/platform.h"

namespace veilmark::shell {

class GtkClipboardService final : public app::ClipboardService {
  public:
    std::expected<std::unique_ptr<app::ClipboardConnection>, std::string> open() override;
};

}  // namespace veilmark::shell

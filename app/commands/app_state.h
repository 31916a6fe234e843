#pragma once
// The native state that outlives a command. Each part sits behind its own lock so that a
// command locks only what it touches; the nesting order is session, then ocr_pipeline, then
// resource_dir, and session before clipboard. pending_open and tray_items are never held with
// another lock. A command may run off the GUI thread: nothing here assumes one thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/platform.h"
#include "base/rgb_image.h"
#include "core/ocr/ocr_line.h"
#include "core/redaction/pseudonyms.h"
#include "ocr_engine/pipeline.h"

namespace veilmark::app {

// A value reachable only through its lock.
template <class T>
class Guarded {
  public:
    class Hold {
      public:
        explicit Hold(Guarded& g) : lock_(g.mutex_), value_(g.value_) {}
        T& operator*() { return value_; }
        T* operator->() { return &value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Hold lock() { return Hold(*this); }

  private:
    std::mutex mutex_;
    T value_{};
};

// The one burned image waiting to be exported.
struct ExportSnapshot {
    std::string id;  // version 4 UUID, hyphenated lower case
    RgbImage image;
    std::optional<std::string> source_path;
};

struct OcrCache {
    OcrResult lines;
    double width = 0.0;
    double height = 0.0;
};

struct SessionState {
    std::optional<ExportSnapshot> export_snapshot;
    std::optional<RgbImage> image;
    std::optional<std::string> image_path;  // as the page gave it; none for pasted and captured
    std::optional<OcrCache> ocr_cache;
    PseudonymMap pseudonyms;
    std::uint64_t revision = 0;  // images loaded since start
};

// A tray menu item as the shell made it.
class TrayMenuItem {
  public:
    virtual ~TrayMenuItem() = default;
    virtual void set_text(const std::string& text) = 0;
};

struct TrayItem {
    std::string id;  // "capture", "paste", "open", "show", "quit"
    std::shared_ptr<TrayMenuItem> item;
};

// The resource directory fixed at build time (the source tree), consulted after the runtime one.
std::filesystem::path build_resource_dir();

struct AppState {
    explicit AppState(std::optional<std::string> pending = std::nullopt,
                      std::filesystem::path fallback_resources = build_resource_dir())
        : fallback_resource_dir(std::move(fallback_resources)), pending_open(std::move(pending)) {}

    // Not a lock of its own: it never changes after start-up.
    const std::filesystem::path fallback_resource_dir;

    Guarded<SessionState> session;
    Guarded<std::optional<std::filesystem::path>> resource_dir;
    Guarded<std::optional<std::string>> pending_open;
    Guarded<std::vector<TrayItem>> tray_items;
    // Built by the first scan whose engine set-up succeeds; it carries the two-pass settings.
    Guarded<std::optional<ocr_engine::OcrPipeline>> ocr_pipeline;
    Guarded<std::unique_ptr<ClipboardConnection>> clipboard;
};

}  // namespace veilmark::app

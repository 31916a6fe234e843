#include "app/shell/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <span>
#include <utility>

#include "app/commands/image_input.h"
#include "app/shell/clipboard_texts.h"
#include "app/shell/gtk_thread.h"
#include "base/numeric.h"
#include "core/redaction/exporter.h"
#include "imageio/decode.h"

namespace veilmark::shell {
namespace {

constexpr const char* kPngTarget = "image/png";
constexpr const char* kNoPngText = "The clipboard holds no PNG image";

GtkClipboard* regular_clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// What one offer serves. GTK holds it until another owner takes the clipboard or we clear it;
// `owned` tells the connection which of the two happened.
struct Offer {
    std::vector<std::uint8_t> png;
    std::shared_ptr<bool> owned;
};

void serve_offer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
    const auto* offer = static_cast<const Offer*>(data);
    gtk_selection_data_set(selection, gdk_atom_intern_static_string(kPngTarget), 8,
                           offer->png.data(), static_cast<gint>(offer->png.size()));
}

void end_offer(GtkClipboard*, gpointer data) {
    auto* offer = static_cast<Offer*>(data);
    *offer->owned = false;
    delete offer;
}

class GtkClipboardConnection final : public app::ClipboardConnection {
  public:
    ~GtkClipboardConnection() override {
        // Only the GTK thread touches `owned_`; an offer of ours still standing is withdrawn so
        // the image does not outlive the connection that made it.
        GtkThread::call([owned = owned_] {
            if (*owned) gtk_clipboard_clear(regular_clipboard());
        });
    }

    std::expected<app::ClipboardImage, std::string> read_image() override {
        using Read = std::expected<std::vector<std::uint8_t>, std::string>;
        std::optional<Read> read = GtkThread::await<Read>([](std::function<void(Read)> settle) {
            auto* pending = new std::function<void(Read)>(std::move(settle));
            gtk_clipboard_request_contents(
                regular_clipboard(), gdk_atom_intern_static_string(kPngTarget),
                [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
                    std::unique_ptr<std::function<void(Read)>> done(
                        static_cast<std::function<void(Read)>*>(data));
                    const gint length = gtk_selection_data_get_length(selection);
                    if (length < 0) {
                        (*done)(std::unexpected(kNoPngText));
                        return;
                    }
                    const guchar* bytes = gtk_selection_data_get_data(selection);
                    (*done)(std::vector<std::uint8_t>(bytes, bytes + length));
                },
                pending);
        });
        if (!read) return std::unexpected(clipboard_fault_text(ClipboardFault::ServingStopped));
        if (!*read) return std::unexpected(std::move(read->error()));

        // Decoded here, on the worker: the decoder enforces the size limits.
        auto rgb = decode_png(**read);
        if (!rgb) return std::unexpected(std::move(rgb.error()));
        return app::clipboard_from_rgb(*rgb);
    }

    std::expected<void, std::string> offer_image(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> rgba) override {
        // The redacted images are opaque: alpha is dropped before encoding.
        auto png = app::clipboard_png(width, height, std::move(rgba));
        if (!png || png->size() > static_cast<std::size_t>(G_MAXINT)) {
            return std::unexpected(clipboard_fault_text(ClipboardFault::NotConvertible));
        }

        auto offer = std::make_unique<Offer>(Offer{std::move(*png), owned_});
        std::optional<bool> taken = GtkThread::await<bool>(
            [offer = offer.release()](std::function<void(bool)> done) mutable {
                static const GtkTargetEntry kTargets[] = {
                    {const_cast<gchar*>(kPngTarget), 0, 0},
                };
                // Setting new data ends an earlier offer of ours first (its end_offer runs), so
                // `owned` is raised only after the call.
                const bool ok = gtk_clipboard_set_with_data(regular_clipboard(), kTargets, 1,
                                                            serve_offer, end_offer, offer);
                if (ok) {
                    *offer->owned = true;
                } else {
                    delete offer;
                }
                done(ok);
            });
        if (!taken) return std::unexpected(clipboard_fault_text(ClipboardFault::ServingStopped));
        if (!*taken) return std::unexpected(clipboard_fault_text(ClipboardFault::Refused));
        return {};
    }

  private:
    std::shared_ptr<bool> owned_ = std::make_shared<bool>(false);
};

}  // namespace

std::expected<std::unique_ptr<app::ClipboardConnection>, std::string> GtkClipboardService::open() {
    return std::make_unique<GtkClipboardConnection>();
}

}  // namespace veilmark::shell

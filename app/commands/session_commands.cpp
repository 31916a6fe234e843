#include "app/commands/session_commands.h"

#include <cstdint>
#include <span>

#include "core/redaction/atomic_write.h"
#include "core/redaction/session_mapping.h"

namespace veilmark::app {

std::string session_csv_text(AppState& state) {
    auto session = state.session.lock();
    // Every line of the file, the last included, ends with a line feed.
    return session_csv(session->pseudonyms) + "\n";
}

void clear_session(AppState& state) {
    auto session = state.session.lock();
    session_clear(session->pseudonyms);
}

std::expected<void, std::string> write_text_file(const std::string& path,
                                                 const std::string& contents) {
    const auto bytes = std::as_bytes(std::span(contents));
    auto written = write_file_atomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!written) return std::unexpected(written.error().text);
    return {};
}

void set_tray_labels(AppState& state,
                     const std::vector<std::pair<std::string, std::string>>& labels) {
    auto items = state.tray_items.lock();
    for (const TrayItem& item : *items) {
        // The last occurrence of a key wins, as when the labels were one object.
        const std::string* text = nullptr;
        for (const auto& [id, label] : labels) {
            if (id == item.id) text = &label;
        }
        if (text != nullptr && item.item) item.item->set_text(*text);
    }
}

}  // namespace veilmark::app

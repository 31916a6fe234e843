#include "app/commands/relabel_presets.h"

#include <algorithm>

#include "core/detection/kinds.h"
#include "core/redaction/pseudonyms.h"

namespace veilmark::app {
namespace {

struct PresetRow {
    const char* id;
    const char* title;
    double height;   // at scale 1
    bool at_bottom;  // placed against the bottom edge instead of the top
};

constexpr PresetRow kPresets[] = {
    {"topPanel", "Top Panel", 32.0, false},
    {"taskbar", "Taskbar / Dock", 80.0, true},
    {"browserBar", "Browser Bar", 120.0, false},
    {"terminalTitle", "Title Bar", 36.0, false},
};

// Screens this wide are usually drawn at twice the scale.
constexpr std::uint32_t kDoubleScaleWidth = 2560;

}  // namespace

std::expected<std::string, std::string> relabel_value(AppState& state, const std::string& value,
                                                      const std::string& category) {
    const auto kind = detector_kind_from_id(category);
    if (!kind) return std::unexpected("unknown category");
    auto session = state.session.lock();
    return assign_labels(session->pseudonyms, value, *kind);
}

std::expected<std::vector<ScrubPreset>, std::string> chrome_scrub_presets(AppState& state) {
    auto session = state.session.lock();
    if (!session->image) return std::unexpected("No image loaded");
    const double width = session->image->width;
    const double height = session->image->height;
    const double scale = session->image->width >= kDoubleScaleWidth ? 2.0 : 1.0;
    std::vector<ScrubPreset> presets;
    for (const PresetRow& row : kPresets) {
        const double h = row.height * scale;
        // Heights are not cut to the image: a strip may reach below a short image's bottom.
        const double y = row.at_bottom ? std::max(height - h, 0.0) : 0.0;
        presets.push_back(ScrubPreset{row.id, row.title, 0.0, y, width, h});
    }
    return presets;
}

}  // namespace veilmark::app

/*
 * Burns the page's regions into a new image and encodes that as a PNG data URL. Both entry points
 * lock the session, then share one helper that checks the revision, converts the regions, burns
 * and encodes. A preview drops the burned pixels afterwards; an export keeps them in the session
 * under a fresh id, which the caller gets with the URL.
 */
#include "app/commands/preview_export.h"

#include <utility>

#include "app/commands/data_url.h"
#include "app/commands/resources.h"
#include "base/uuid.h"
#include "core/redaction/engine.h"

namespace veilmark::app {
namespace {

struct Burned {
    RgbImage image;
    std::string data_url;
};

// The loaded image with the page's regions burned in, and its PNG data URL; `stale_text`
// answers a request made for another image.
std::expected<Burned, std::string> burn_current(AppState& state, SessionState& session,
                                                std::uint64_t revision,
                                                const std::vector<RegionDto>& regions,
                                                const char* stale_text) {
    // Checked before the image, so an outdated request gets the stale text even when nothing is
    // loaded.
    if (revision != session.revision) return std::unexpected(stale_text);
    if (!session.image) return std::unexpected("No image loaded");
    const std::vector<RedactionRegion> converted = regions_from_dtos(regions);
    RgbImage burned;
    {
        // The block releases the font before the PNG is encoded; with no font, the burn still runs
        // on a null pointer.
        const std::optional<LabelFont> font = load_label_font(state);
        burned = burn_regions(font ? &*font : nullptr, *session.image, converted);
    }
    auto data_url = png_data_url(burned);
    if (!data_url) return std::unexpected(std::move(data_url.error()));
    return Burned{std::move(burned), std::move(*data_url)};
}

}  // namespace

std::expected<std::string, std::string> burn_preview(AppState& state, std::uint64_t revision,
                                                     const std::vector<RegionDto>& regions) {
    // Held until return, so the revision checked and the image burned belong together.
    auto session = state.session.lock();
    auto burned = burn_current(state, *session, revision, regions, "Image changed");
    if (!burned) return std::unexpected(std::move(burned.error()));
    return std::move(burned->data_url);
}

std::expected<PreparedExport, std::string> prepare_export(AppState& state, std::uint64_t revision,
                                                          const std::vector<RegionDto>& regions) {
    auto session = state.session.lock();
    auto burned = burn_current(state, *session, revision, regions,
                               "Image changed — review it before exporting");
    if (!burned) return std::unexpected(std::move(burned.error()));
    std::string id = new_uuid_v4();
    // The id is copied because the return still needs it; the pixels are the ones the URL was
    // encoded from.
    session->export_snapshot = ExportSnapshot{id, std::move(burned->image), session->image_path};
    return PreparedExport{std::move(id), std::move(burned->data_url)};
}

}  // namespace veilmark::app

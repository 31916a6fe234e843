#include "app/commands/scan.h"

#include <utility>

#include "app/commands/ocr_setup.h"
#include "app/commands/resources.h"
#include "core/detection/profiles.h"
#include "core/redaction/planner.h"

namespace veilmark::app {

std::expected<std::vector<RegionDto>, std::string> analyze(
    AppState& state, const Environment& env, std::uint64_t revision, const std::string& profile_id,
    const std::vector<std::string>& allowlist) {
    {
        auto pipeline = state.ocr_pipeline.lock();
        if (!pipeline->has_value()) {
            const ResourceResolver resolve = [&state](std::string_view relative) {
                return resolve_resource(state, relative);
            };
            auto built = build_ocr_engine(resolve, env);
            if (!built) return std::unexpected(built.error().display());
            *pipeline = std::move(*built);
        }
    }

    auto session = state.session.lock();
    if (revision != session->revision) return std::unexpected("Image changed — retry the scan");
    if (!session->image) return std::unexpected("No image loaded");

    if (!session->ocr_cache) {
        auto pipeline = state.ocr_pipeline.lock();
        auto lines = ocr_two_pass(**pipeline, *session->image);
        if (!lines) return std::unexpected(lines.error().display());
        session->ocr_cache = OcrCache{std::move(*lines), double(session->image->width),
                                      double(session->image->height)};
    }

    const Profile profile = find_profile(profile_id);
    // The registry is compiled afresh for each scan; the allowlist is lower-cased inside.
    const Analyzer analyzer = build_analyzer(profile, allowlist);
    const std::vector<RedactionRegion> regions =
        analyze_text(analyzer, session->ocr_cache->lines.lines, profile, session->pseudonyms);

    std::vector<RegionDto> out;
    out.reserve(regions.size());
    for (const RedactionRegion& region : regions) out.push_back(region_to_dto(region));
    return out;
}

}  // namespace veilmark::app

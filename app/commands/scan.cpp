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
    // Labels are handed out on a copy, so a scan that fails leaves the session's mapping as it
    // was.
    PseudonymMap pseudonyms = session->pseudonyms;
    const LineAnalysis planned =
        analyze_lines(analyzer, session->ocr_cache->lines.lines, profile, pseudonyms);
    // A line the detectors could not search may hold anything: the regions of the other lines
    // alone would look like a complete scan.
    if (!planned.failed_lines.empty())
        return std::unexpected(describe_line_failures(planned.failed_lines));
    session->pseudonyms = std::move(pseudonyms);

    std::vector<RegionDto> out;
    out.reserve(planned.regions.size());
    for (const RedactionRegion& region : planned.regions) out.push_back(region_to_dto(region));
    return out;
}

}  // namespace veilmark::app

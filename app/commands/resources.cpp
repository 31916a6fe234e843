/*
 * Finds files that come with the program and loads the font for drawing labels. A lookup joins a
 * relative name first to the directory held in the shared state, if one is set, then to the
 * fallback directory, and the font loader uses that lookup before it turns to fixed system paths.
 * A failure at one place just leads on to the next.
 */
#include "app/commands/resources.h"

#include <string>
#include <system_error>

#ifndef VEILMARK_FALLBACK_RESOURCE_DIR
// Without a build-time definition the fallback is the working directory, so lookups then depend on
// where the program was started.
#define VEILMARK_FALLBACK_RESOURCE_DIR "."
#endif

namespace veilmark::app {
namespace {

// The label font's candidates after the resource one, in order of preference.
constexpr const char* kSystemFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "/usr/share/fonts/liberation-mono/LiberationMono-Regular.ttf",
    "/usr/share/fonts/TTF/LiberationMono-Regular.ttf",
    "/System/Library/Fonts/Menlo.ttc",
    "/System/Library/Fonts/Monaco.ttf",
};

constexpr std::string_view kFontResource = "assets/DejaVuSansMono.ttf";

}  // namespace

std::filesystem::path build_resource_dir() {
    return VEILMARK_FALLBACK_RESOURCE_DIR;
}

std::optional<std::filesystem::path> resolve_resource(AppState& state, std::string_view relative) {
    {
        auto dir = state.resource_dir.lock();
        if (dir->has_value()) {
            // One star goes through the lock guard, the other through the optional. An absolute
            // `relative` would replace the directory in this join.
            std::filesystem::path candidate = **dir / relative;
            if (path_exists(candidate)) return candidate;
        }
    }
    std::filesystem::path candidate = state.fallback_resource_dir / relative;
    if (path_exists(candidate)) return candidate;
    return std::nullopt;
}

std::optional<LabelFont> load_label_font(AppState& state) {
    if (auto path = resolve_resource(state, kFontResource)) {
        // A font file that exists but fails to load does not end the search; the system fonts are
        // still tried.
        if (auto font = LabelFont::from_file(path->string())) return std::move(*font);
    }
    for (const char* candidate : kSystemFonts) {
        if (auto font = LabelFont::from_file(candidate)) return std::move(*font);
    }
    return std::nullopt;
}

}  // namespace veilmark::app

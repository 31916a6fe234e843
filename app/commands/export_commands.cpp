#include "app/commands/export_commands.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/commands/image_input.h"
#include "core/redaction/atomic_write.h"
#include "core/redaction/exporter.h"

namespace veilmark::app {
namespace {

constexpr const char* kExpired = "Export expired";
constexpr const char* kRefuseSource = "Refusing to overwrite the source file";

ExportSnapshot* matching_snapshot(SessionState& session, const std::string& id) {
    if (!session.export_snapshot || session.export_snapshot->id != id) return nullptr;
    return &*session.export_snapshot;
}

// The components of a path as the equality compares them.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.emplace_back("/");
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(pos, end - pos);
        // A "." is dropped except at the very start of a relative path: "./a" and "a" are
        // left for canonicalisation to judge. ".." is never resolved here.
        if (!piece.empty() && (piece != "." || pos == 0)) parts.push_back(piece);
        pos = end + 1;
    }
    return parts;
}

std::optional<std::filesystem::path> canonical_or_none(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

// Whether writing `out` would replace the file the image came from.
bool overwrites_source(const std::string& source, const std::string& out) {
    if (same_path(source, out)) return true;
    struct stat out_stat {};
    if (::stat(out.c_str(), &out_stat) != 0) return false;
    // The same file reached by another name: a hard link, a bind mount, a case-folding file
    // system. Path comparisons cannot see these; the device and inode can.
    struct stat source_stat {};
    if (::stat(source.c_str(), &source_stat) == 0 && source_stat.st_dev == out_stat.st_dev &&
        source_stat.st_ino == out_stat.st_ino) {
        return true;
    }
    const auto canonical_source = canonical_or_none(source);
    const auto canonical_out = canonical_or_none(out);
    if (!canonical_source && !canonical_out) return true;
    if (canonical_source && canonical_out) {
        return same_path(canonical_source->native(), canonical_out->native());
    }
    return false;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return path_components(a) == path_components(b);
}

std::expected<void, std::string> export_image(AppState& state, const std::string& snapshot_id,
                                              const std::string& format, double quality,
                                              const std::string& out_path) {
    auto session = state.session.lock();
    const ExportSnapshot* snapshot = matching_snapshot(*session, snapshot_id);
    if (snapshot == nullptr) return std::unexpected(kExpired);
    if (snapshot->source_path && overwrites_source(*snapshot->source_path, out_path)) {
        return std::unexpected(kRefuseSource);
    }
    const ImageFormat image_format =
        format == "jpg" || format == "jpeg" ? ImageFormat::Jpeg : ImageFormat::Png;
    auto bytes = export_image_bytes(snapshot->image, image_format, quality);
    if (!bytes) return std::unexpected(describe_export_error(bytes.error()));
    auto written = write_file_atomically(out_path, *bytes);
    if (!written) {
        return std::unexpected(describe_export_error(ExportError::io(written.error().text)));
    }
    return {};
}

std::expected<void, std::string> copy_redacted(AppState& state, ClipboardService& clipboard,
                                               const std::string& snapshot_id) {
    auto session = state.session.lock();
    const ExportSnapshot* snapshot = matching_snapshot(*session, snapshot_id);
    if (snapshot == nullptr) return std::unexpected(kExpired);

    ClipboardImage image = clipboard_from_rgb(snapshot->image);
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);

    auto slot = state.clipboard.lock();
    if (!*slot) {
        auto opened = clipboard.open();
        if (!opened) return std::unexpected(std::move(opened.error()));
        *slot = std::move(*opened);
    }
    auto offered = (*slot)->offer_image(width, height, std::move(image.rgba));
    if (!offered) {
        // A connection that failed an offer is not trusted with the next one: the next copy
        // connects afresh instead of failing until the program restarts.
        slot->reset();
        return std::unexpected(std::move(offered.error()));
    }
    return {};
}

void finish_export(AppState& state, const std::string& snapshot_id) {
    auto session = state.session.lock();
    if (matching_snapshot(*session, snapshot_id) != nullptr) session->export_snapshot.reset();
}

}  // namespace veilmark::app

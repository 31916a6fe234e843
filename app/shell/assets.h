#pragma once
// The page's files, compiled into the executable Brotli-compressed, and the content security
// policy they are served under.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::shell {

struct EmbeddedAsset {
    std::string_view key;   // the path below ui/ with a leading "/", e.g. "/index.html"
    std::string_view mime;  // e.g. "text/html; charset=utf-8"
    std::span<const std::uint8_t> brotli;
};

// The generated table, in key order.
std::span<const EmbeddedAsset> embedded_assets();

// "'sha256-…'" source expressions of the page's script files, computed at build time from the
// bytes that are served.
std::span<const std::string_view> script_hashes();

struct ServedAsset {
    std::string mime;
    std::vector<std::uint8_t> bytes;
};

// The decompressed file under exactly this key, or nothing (never a file from the disk).
std::optional<ServedAsset> load_asset(std::string_view key);

// The fixed policy with a script directive that admits the page's own script files by origin
// and by hash.
std::string content_security_policy();

}  // namespace veilmark::shell

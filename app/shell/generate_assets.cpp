// veilmark_generate_assets UI_DIR OUT.cpp
// Compresses every file of the page into a C++ table (key order, one Brotli stream each) and
// records the hashes of the page's script files, so the executable serves the page without
// reading the disk and the content security policy can admit exactly those scripts. The output
// is rewritten only when its text changes, so an unchanged page rebuilds nothing.

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct MimeRow {
    std::string_view extension;
    std::string_view mime;
};

constexpr MimeRow kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
};
constexpr std::string_view kDefaultMime = "application/octet-stream";

// The page's script files, in the order their hashes are listed in the policy.
constexpr std::string_view kScriptKeys[] = {"/app.js", "/review.js"};

struct PageFile {
    std::string key;
    fs::path path;
};

struct Failure {
    std::string text;
};

std::string_view mime_for(const fs::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    for (const MimeRow& row : kMimeTypes) {
        if (row.extension == extension) return row.mime;
    }
    return kDefaultMime;
}

// The page's own tests, with their harness and node packages, run under node and never in the
// window; they stay out of the executable.
constexpr std::string_view kLeftOutTopDirectory = "tests";

// Hidden entries, and the tests directory directly below the page's root.
bool is_left_out(const fs::recursive_directory_iterator& it) {
    const std::string name = it->path().filename().string();
    return name.starts_with('.') || (it.depth() == 0 && name == kLeftOutTopDirectory);
}

// Regular files only (not links, which could bring in a file from outside the page), entries
// left out with their contents, sorted by key so the table can be searched by halves.
std::optional<std::vector<PageFile>> list_page_files(const fs::path& ui_dir) {
    std::error_code ec;
    if (!fs::is_directory(ui_dir, ec)) return std::nullopt;
    std::vector<PageFile> files;
    fs::recursive_directory_iterator it(ui_dir, ec);
    if (ec) return std::nullopt;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::directory_entry& entry = *it;
        if (is_left_out(it)) {
            if (entry.is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        const fs::path relative = entry.path().lexically_relative(ui_dir);
        std::string key = "/";
        key += relative.generic_string();
        files.push_back({std::move(key), entry.path()});
    }
    if (ec) return std::nullopt;
    std::ranges::sort(files, {}, &PageFile::key);
    return files;
}

std::optional<std::vector<std::uint8_t>> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    if (out.empty()) return std::nullopt;  // the input is too large for one stream
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), bytes.data(), &size, out.data())) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// "'sha256-<padded Base64 of the digest>'", the form a script source expression takes.
std::string script_hash(const std::vector<std::uint8_t>& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &digest_size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, digest_size);
    std::string expression = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return expression;
}

// A C++ string literal for any bytes: octal escapes take at most three digits, so a following
// character can never be read as part of the escape.
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        }
    }
    return out + "\"";
}

void append_byte_array(std::string& out, std::size_t index,
                       const std::vector<std::uint8_t>& bytes) {
    out += "static constexpr std::uint8_t kAsset" + std::to_string(index) + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        out += hex;
    }
    out += "\n};\n";
}

std::string render_table(const std::vector<PageFile>& files,
                         const std::vector<std::vector<std::uint8_t>>& compressed,
                         const std::vector<std::string>& hashes) {
    std::string out =
        "// Generated by veilmark_generate_assets from the page's files; do not edit.\n"
        "#include <cstdint>\n"
        "#include <span>\n"
        "#include <string_view>\n"
        "\n"
        "#include \"app/shell/assets.h\"\n"
        "\n"
        "namespace veilmark::shell {\n"
        "\n";
    for (std::size_t i = 0; i < files.size(); ++i) append_byte_array(out, i, compressed[i]);
    out += "\nstd::span<const EmbeddedAsset> embedded_assets() {\n";
    if (files.empty()) {
        out += "    return {};\n";
    } else {
        out += "    static constexpr EmbeddedAsset kAssets[] = {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            out += "        {" + cpp_literal(files[i].key) + ", " +
                   cpp_literal(mime_for(files[i].path)) + ", kAsset" + std::to_string(i) + "},\n";
        }
        out += "    };\n    return kAssets;\n";
    }
    out += "}\n\nstd::span<const std::string_view> script_hashes() {\n";
    if (hashes.empty()) {
        out += "    return {};\n";
    } else {
        out += "    static constexpr std::string_view kHashes[] = {\n";
        for (const std::string& hash : hashes) out += "        " + cpp_literal(hash) + ",\n";
        out += "    };\n    return kHashes;\n";
    }
    out += "}\n\n}  // namespace veilmark::shell\n";
    return out;
}

// Replaces the output through a temporary file beside it, so an interrupted build never
// leaves half a table behind.
bool write_if_changed(const fs::path& out_path, const std::string& text) {
    {
        std::ifstream in(out_path, std::ios::binary);
        if (in) {
            const std::string current{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
            if (current == text) return true;
        }
    }
    fs::path temporary = out_path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temporary, out_path, ec);
    return !ec;
}

std::optional<Failure> generate(const fs::path& ui_dir, const fs::path& out_path) {
    const std::optional<std::vector<PageFile>> files = list_page_files(ui_dir);
    if (!files) return Failure{"cannot list the page's directory"};

    std::vector<std::vector<std::uint8_t>> compressed;
    // Indexed like kScriptKeys, so the hashes keep that order whatever the order of the keys.
    std::vector<std::optional<std::string>> hash_by_script(std::size(kScriptKeys));
    for (const PageFile& file : *files) {
        const std::optional<std::vector<std::uint8_t>> bytes = read_bytes(file.path);
        if (!bytes) return Failure{"cannot read the page file " + file.key};
        std::optional<std::vector<std::uint8_t>> stream = compress(*bytes);
        if (!stream) return Failure{"cannot compress the page file " + file.key};
        compressed.push_back(std::move(*stream));
        for (std::size_t i = 0; i < std::size(kScriptKeys); ++i) {
            if (file.key == kScriptKeys[i]) hash_by_script[i] = script_hash(*bytes);
        }
    }
    std::vector<std::string> hashes;
    for (const std::optional<std::string>& hash : hash_by_script) {
        if (hash) hashes.push_back(*hash);
    }

    if (!write_if_changed(out_path, render_table(*files, compressed, hashes))) {
        return Failure{"cannot write the asset table"};
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: veilmark_generate_assets UI_DIR OUT.cpp\n", stderr);
        return 1;
    }
    if (const std::optional<Failure> failure = generate(argv[1], argv[2])) {
        std::fprintf(stderr, "veilmark_generate_assets: %s\n", failure->text.c_str());
        return 1;
    }
    return 0;
}

// veilmark-burn IN.(png|jpg) REGIONS.json OUT.(png|jpg|jpeg) [--quality Q]
// Burns a list of regions (the page's region records) into an image and writes the result the
// way an export does.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_read.h"
#include "core/redaction/atomic_write.h"
#include "core/redaction/engine.h"
#include "core/redaction/exporter.h"
#include "core/redaction/label_font.h"
#include "imageio/decode.h"

namespace {

using veilmark::FillColour;
using veilmark::RedactionRegion;
using veilmark::StyleKind;

struct StyleName {
    std::string_view name;
    StyleKind kind;
};
constexpr StyleName kStyles[] = {{"solid", StyleKind::Solid},
                                 {"labeled", StyleKind::Labeled},
                                 {"blur", StyleKind::Blur},
                                 {"pixelate", StyleKind::Pixelate}};

struct FillName {
    std::string_view name;
    FillColour fill;
};
constexpr FillName kFills[] = {
    {"black", FillColour::Black}, {"white", FillColour::White}, {"grey", FillColour::Grey}};

std::expected<double, std::string> number_field(const nlohmann::json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_number())
        return std::unexpected(std::string("region field \"") + key + "\" must be a number");
    return it->get<double>();
}

std::expected<RedactionRegion, std::string> region_from_json(const nlohmann::json& r) {
    if (!r.is_object()) return std::unexpected(std::string("every region must be an object"));
    RedactionRegion out;
    if (auto it = r.find("id"); it != r.end() && it->is_string()) out.id = it->get<std::string>();
    double* coords[] = {&out.x, &out.y, &out.w, &out.h};
    const char* keys[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        auto v = number_field(r, keys[i]);
        if (!v) return std::unexpected(v.error());
        *coords[i] = *v;
    }
    const auto style = r.find("style");
    if (style == r.end() || !style->is_object())
        return std::unexpected(std::string("region field \"style\" must be an object"));
    const auto kind = style->find("kind");
    const auto fill = style->find("fill");
    if (kind == style->end() || !kind->is_string())
        return std::unexpected(std::string("style \"kind\" must be a string"));
    if (fill == style->end() || !fill->is_string())
        return std::unexpected(std::string("style \"fill\" must be a string"));
    const std::string kind_s = kind->get<std::string>();
    const std::string fill_s = fill->get<std::string>();
    bool found = false;
    for (const auto& s : kStyles) {
        if (s.name == kind_s) {
            out.style = s.kind;
            found = true;
        }
    }
    if (!found) return std::unexpected("unknown style kind \"" + kind_s + "\"");
    found = false;
    for (const auto& f : kFills) {
        if (f.name == fill_s) {
            out.fill = f.fill;
            found = true;
        }
    }
    if (!found) return std::unexpected("unknown fill \"" + fill_s + "\"");
    if (auto it = r.find("label"); it != r.end() && it->is_string())
        out.label = it->get<std::string>();
    if (auto it = r.find("is_protected"); it != r.end()) {
        if (!it->is_boolean())
            return std::unexpected(
                std::string("region field \"is_protected\" must be true or false"));
        out.is_protected = it->get<bool>();
    }
    return out;
}

// Largest regions file read. A parsed JSON document can take about 75 times its text (a file of
// nothing but "[" does), so this keeps the worst case near 300 MB; a file of region records this
// size would hold tens of thousands of them.
constexpr std::uint64_t kMaxRegionsFileBytes = std::uint64_t{4} << 20;

std::expected<std::vector<RedactionRegion>, std::string> read_regions(const std::string& path) {
    // Refuses FIFOs and devices, so /dev/zero or a FIFO without a writer is an error, not an
    // endless read or wait.
    const auto text = veilmark::read_regular_file(path, kMaxRegionsFileBytes);
    if (!text) return std::unexpected("regions file: " + text.error());
    const nlohmann::json doc = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array())
        return std::unexpected("the regions file must hold a JSON array of regions");
    std::vector<RedactionRegion> regions;
    for (const auto& r : doc) {
        auto region = region_from_json(r);
        if (!region) return std::unexpected(region.error());
        regions.push_back(std::move(*region));
    }
    return regions;
}

std::optional<veilmark::LabelFont> load_font() {
    std::vector<std::string> candidates;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back((exe.parent_path() / ".." / "assets" / "DejaVuSansMono.ttf").string());
    candidates.emplace_back(VEILMARK_BUILD_FONT);
    for (const auto& c : candidates) {
        if (auto font = veilmark::LabelFont::from_file(c)) return std::move(*font);
    }
    return std::nullopt;
}

std::string extension_of(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return ext;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

// Whether writing `out` would replace `in`: the same file by device and inode, which also covers
// another spelling of the path, a symbolic link and a hard link. An output that does not exist
// yet cannot be the input.
bool same_file(const std::string& in, const std::string& out) {
    struct stat in_stat {};
    struct stat out_stat {};
    return ::stat(in.c_str(), &in_stat) == 0 && ::stat(out.c_str(), &out_stat) == 0 &&
           in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

int run(int argc, char** argv) {
    std::vector<std::string> positional;
    double quality = 0.9;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--quality") {
            if (i + 1 >= argc) return fail("--quality needs a value between 0 and 1");
            char* end = nullptr;
            quality = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0')
                return fail("--quality needs a value between 0 and 1");
        } else {
            positional.emplace_back(a);
        }
    }
    if (positional.size() != 3) {
        return fail(
            "usage: veilmark-burn IN.(png|jpg) REGIONS.json OUT.(png|jpg|jpeg) [--quality Q]");
    }
    if (same_file(positional[0], positional[2]))
        return fail("refusing to write over the input image: IN and OUT are the same file");
    auto image = veilmark::decode_image_file(positional[0]);
    if (!image) return fail(image.error());
    auto regions = read_regions(positional[1]);
    if (!regions) return fail(regions.error());

    const auto font = load_font();
    const veilmark::RgbImage burned =
        veilmark::burn_regions(font ? &*font : nullptr, *image, *regions);

    const std::string ext = extension_of(positional[2]);
    // Only the exact lower-case extensions choose JPEG, as an export does.
    const auto format =
        ext == "jpg" || ext == "jpeg" ? veilmark::ImageFormat::Jpeg : veilmark::ImageFormat::Png;
    auto bytes = veilmark::export_image_bytes(burned, format, quality);
    if (!bytes) return fail(veilmark::describe_export_error(bytes.error()));
    if (auto w = veilmark::write_file_atomically(positional[2], *bytes); !w) {
        return fail(veilmark::describe_export_error(veilmark::ExportError::io(w.error().text)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing below is meant to throw; should anything still do so, the user gets a sentence
    // and a failed status rather than an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(std::string("unexpected error: ") + e.what());
    }
}

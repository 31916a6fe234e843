// Feeds arbitrary bytes to the redaction planner as the document veilmark-plan reads:
//   {"profile": id, "allowlist": [texts],
//    "lines": [{"text": t, "bbox": [x, y, w, h], "char_boxes": [[x, y, w, h], ...]}]}
// The document is read here with the same rules as the tool's (every field checked, char_boxes
// optional and of any length, a missing one sliced from the bbox), then planned with one
// pseudonym session, and the regions and the session's mapping are written out as the tool
// does. Unusable JSON or a document of the wrong shape ends the input quietly; a crash,
// sanitizer report (numbers as large as JSON allows reach the geometry), leak or hang is a
// finding.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/kinds.h"
#include "core/detection/profiles.h"
#include "core/ocr/ocr_line.h"
#include "core/redaction/planner.h"
#include "core/redaction/pseudonyms.h"
#include "core/redaction/region_text.h"
#include "core/redaction/session_mapping.h"

namespace {

using nlohmann::json;

struct Input {
    std::string profile_id;
    std::vector<std::string> allowlist;
    std::vector<veilmark::OcrLine> lines;
};

std::optional<veilmark::PixelRect> read_rect(const json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    for (const json& n : v) {
        if (!n.is_number()) return std::nullopt;
    }
    return veilmark::PixelRect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(),
                               v[3].get<double>()};
}

bool read_line(const json& v, veilmark::OcrLine& line) {
    if (!v.is_object()) return false;
    const auto text = v.find("text");
    if (text == v.end() || !text->is_string()) return false;
    line.text = text->get<std::string>();
    const auto bbox = v.find("bbox");
    const auto box = bbox == v.end() ? std::nullopt : read_rect(*bbox);
    if (!box) return false;
    line.bbox = *box;
    const auto boxes = v.find("char_boxes");
    if (boxes == v.end() || boxes->is_null()) {
        const std::size_t n = line.text.size();
        const double slice = n == 0 ? 0.0 : line.bbox.w / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            line.char_boxes.push_back(veilmark::PixelRect{
                line.bbox.x + slice * static_cast<double>(i), line.bbox.y, slice, line.bbox.h});
        }
        return true;
    }
    if (!boxes->is_array()) return false;
    for (const json& b : *boxes) {
        const auto rect = read_rect(b);
        if (!rect) return false;
        line.char_boxes.push_back(*rect);
    }
    return true;
}

bool read_input(const json& doc, Input& input) {
    if (!doc.is_object()) return false;
    if (const auto p = doc.find("profile"); p != doc.end() && !p->is_null()) {
        if (!p->is_string()) return false;
        input.profile_id = p->get<std::string>();
    }
    if (const auto a = doc.find("allowlist"); a != doc.end() && !a->is_null()) {
        if (!a->is_array()) return false;
        for (const json& e : *a) {
            if (!e.is_string()) return false;
            input.allowlist.push_back(e.get<std::string>());
        }
    }
    const auto lines = doc.find("lines");
    if (lines == doc.end() || !lines->is_array()) return false;
    input.lines.resize(lines->size());
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (!read_line((*lines)[i], input.lines[i])) return false;
    }
    return true;
}

// What the tool prints of a region: every field turned into text.
std::size_t region_text_size(const veilmark::RedactionRegion& r) {
    std::size_t n = r.id.size() + veilmark::style_kind_text(r.style).size() +
                    veilmark::fill_colour_text(r.fill).size();
    if (r.label) n += r.label->size();
    if (r.kind) n += veilmark::detector_kind_id(*r.kind).size();
    if (r.severity) n += veilmark::severity_display_name(*r.severity).size();
    if (r.value) n += r.value->size();
    json numbers = {r.x, r.y, r.w, r.h};
    return n + numbers.dump().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json doc;
    try {
        doc = json::parse(data, data + size);
    } catch (const json::exception&) {
        return 0;  // not JSON, or a number beyond a double: the tool refuses it too
    }
    Input input;
    if (!read_input(doc, input)) return 0;

    const veilmark::Profile profile = veilmark::find_profile(input.profile_id);
    const veilmark::Analyzer analyzer = veilmark::build_analyzer(profile, input.allowlist);
    veilmark::PseudonymMap session;
    const auto regions = veilmark::analyze_text(analyzer, input.lines, profile, session);
    std::size_t printed = veilmark::session_csv(session).size();
    for (const auto& r : regions) printed += region_text_size(r);
    volatile std::size_t sink = printed;
    (void)sink;
    return 0;
}

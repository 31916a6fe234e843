// veilmark-plan: plans the redaction regions of recognised lines given as one JSON document on
// standard input, with one pseudonym session over all lines, and prints them as a JSON array.
//
// Input:  {"profile": id, "allowlist": [texts],
//          "lines": [{"text": t, "bbox": [x, y, w, h], "char_boxes": [[x, y, w, h], ...]}]}
// char_boxes holds one box per UTF-8 byte of the text; without it every byte gets an equal
// slice of the bbox width.

#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>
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
using nlohmann::ordered_json;
using veilmark::OcrLine;
using veilmark::PixelRect;

// Turns one JSON document into a list of regions, checking the whole input before any planning
// starts. read_input fills an Input by calling read_line for each entry, which in turn uses
// read_rect for the boxes, and the first error found ends the run with status 1. main then builds
// an analyzer from the profile and allowlist and runs it over the lines, filling the session map
// that session_csv reads afterwards. Output is collected in one string and written last, so a run
// that fails before then leaves standard output empty.
constexpr const char* kUsage =
    "usage: veilmark-plan [--csv] < input.json\n"
    "Reads {\"profile\", \"allowlist\", \"lines\"} from standard input and prints the planned\n"
    "regions as a JSON array; --csv then prints the session mapping CSV.\n";

struct Input {
    // Stays empty when the document has no profile or a null one, and goes to find_profile in that
    // state.
    std::string profile_id;
    std::vector<std::string> allowlist;
    std::vector<OcrLine> lines;
};

// Errors name the place in the document, never its contents: the input is full of secrets.
struct InputError {
    std::string message;
};

// Accepts exactly four numbers, integers included, and converts them to double. Only shape and
// type are checked here, and the caller words the error because it knows the place.
std::optional<PixelRect> read_rect(const json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    for (const json& n : v) {
        if (!n.is_number()) return std::nullopt;
    }
    return PixelRect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(),
                     v[3].get<double>()};
}

// Returns nullopt on success. Boxes are appended, so the line must come in fresh, and after an
// error it may be half filled and must not be used.
std::optional<InputError> read_line(const json& v, const std::string& where, OcrLine& line) {
    if (!v.is_object()) return InputError{where + " must be an object"};
    const auto text = v.find("text");
    if (text == v.end() || !text->is_string()) {
        return InputError{where + ".text must be a string"};
    }
    line.text = text->get<std::string>();

    const auto bbox = v.find("bbox");
    // A missing bbox and a malformed one both end as nullopt, so they share one message.
    const std::optional<PixelRect> box = bbox == v.end() ? std::nullopt : read_rect(*bbox);
    if (!box) return InputError{where + ".bbox must be an array of four numbers"};
    line.bbox = *box;

    const auto boxes = v.find("char_boxes");
    if (boxes == v.end() || boxes->is_null()) {
        // size() counts bytes, not characters, which keeps one box per byte. With x 10 and w 60,
        // "café" is 5 bytes, so each slice is 12 wide and the boxes start at 10, 22, 34, 46 and
        // 58, the last two both belonging to the é.
        const std::size_t n = line.text.size();
        // Empty text gets no boxes, and the test avoids a division by zero.
        const double slice = n == 0 ? 0.0 : line.bbox.w / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            line.char_boxes.push_back(PixelRect{line.bbox.x + slice * static_cast<double>(i),
                                                line.bbox.y, slice, line.bbox.h});
        }
        return std::nullopt;
    }
    if (!boxes->is_array()) return InputError{where + ".char_boxes must be an array"};
    for (std::size_t i = 0; i < boxes->size(); ++i) {
        const std::optional<PixelRect> b = read_rect((*boxes)[i]);
        if (!b) {
            return InputError{where + ".char_boxes[" + std::to_string(i) +
                              "] must be an array of four numbers"};
        }
        line.char_boxes.push_back(*b);
    }
    return std::nullopt;
}

std::optional<InputError> read_input(const json& doc, Input& input) {
    if (!doc.is_object()) return InputError{"the document must be a JSON object"};

    // An explicit null counts as absent for both optional fields, while any other wrong type is an
    // error.
    if (const auto p = doc.find("profile"); p != doc.end() && !p->is_null()) {
        if (!p->is_string()) return InputError{"\"profile\" must be a string"};
        input.profile_id = p->get<std::string>();
    }
    if (const auto a = doc.find("allowlist"); a != doc.end() && !a->is_null()) {
        if (!a->is_array()) return InputError{"\"allowlist\" must be an array of strings"};
        for (const json& e : *a) {
            if (!e.is_string()) return InputError{"\"allowlist\" must be an array of strings"};
            input.allowlist.push_back(e.get<std::string>());
        }
    }
    const auto lines = doc.find("lines");
    if (lines == doc.end() || !lines->is_array()) {
        return InputError{"\"lines\" must be an array of line objects"};
    }
    // Sized up front so that each entry is read into its own default OcrLine and keeps its index
    // from the document.
    input.lines.resize(lines->size());
    for (std::size_t i = 0; i < lines->size(); ++i) {
        if (auto err = read_line((*lines)[i], "lines[" + std::to_string(i) + "]", input.lines[i])) {
            return err;
        }
    }
    return std::nullopt;
}

// An empty optional becomes null instead of dropping the key, so every region has the same keys.
// to_json runs only when there is a value.
template <typename T, typename F>
ordered_json optional_json(const std::optional<T>& v, F&& to_json) {
    return v ? ordered_json(to_json(*v)) : ordered_json(nullptr);
}

ordered_json region_json(const veilmark::RedactionRegion& r) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // printed keys.
    ordered_json out;
    out["id"] = r.id;
    out["x"] = r.x;
    out["y"] = r.y;
    out["w"] = r.w;
    out["h"] = r.h;
    // The library reads a list of pairs that each start with a string as an object, not as an
    // array of arrays.
    out["style"] = {{"kind", veilmark::style_kind_text(r.style)},
                    {"fill", veilmark::fill_colour_text(r.fill)}};
    out["label"] = optional_json(r.label, [](const std::string& s) { return s; });
    out["category"] = optional_json(r.kind, [](veilmark::DetectorKind k) {
        return std::string(veilmark::detector_kind_id(k));
    });
    out["severity"] = optional_json(r.severity, [](veilmark::Severity s) {
        std::string name(veilmark::severity_display_name(s));
        // tolower is undefined for negative values other than EOF, and plain char may be signed,
        // hence the cast through unsigned char.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    });
    out["value"] = optional_json(r.value, [](const std::string& s) { return s; });
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool with_csv = false;
    // Arguments are handled in order and before input is read, so "--csv --help" prints the usage
    // and returns 0 without waiting for standard input.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--csv") {
            with_csv = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "veilmark-plan: unknown argument at position %d\n%s", i, kUsage);
            return 1;
        }
    }

    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    json doc;
    // parse_error derives from json::exception, so its handler must come first or the general one
    // would take syntax errors too and lose the offset.
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser's own message quotes the input around the fault; give the offset only.
        std::fprintf(stderr, "veilmark-plan: input is not valid JSON (at byte %zu)\n", e.byte);
        return 1;
    } catch (const json::exception&) {
        // Numbers beyond the range of a double land here.
        std::fprintf(stderr,
                     "veilmark-plan: input is not usable JSON (a number is out of range)\n");
        return 1;
    }

    Input input;
    if (const auto err = read_input(doc, input)) {
        std::fprintf(stderr, "veilmark-plan: %s\n", err->message.c_str());
        return 1;
    }

    const veilmark::Profile profile = veilmark::find_profile(input.profile_id);
    const veilmark::Analyzer analyzer = veilmark::build_analyzer(profile, input.allowlist);
    // Must be the same object in the analysis and in session_csv below, or the CSV would not match
    // the regions.
    veilmark::PseudonymMap session;
    const veilmark::LineAnalysis analysis =
        veilmark::analyze_lines(analyzer, input.lines, profile, session);
    // A line that could not be searched may hide a secret: no plan rather than an incomplete one.
    if (!analysis.failed_lines.empty()) {
        std::fprintf(stderr, "veilmark-plan: %s\n",
                     veilmark::describe_line_failures(analysis.failed_lines).c_str());
        return 1;
    }
    const auto& regions = analysis.regions;

    ordered_json out = ordered_json::array();
    for (const auto& r : regions) out.push_back(region_json(r));
    // Compact output with UTF-8 left unescaped. Invalid UTF-8 is replaced, because the default
    // handler would throw here, outside the try block, and end the program.
    std::string printed = out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    // Line breaks inside JSON strings are escaped, so the array takes exactly one line and a
    // reader of --csv output can split at the first newline.
    printed.push_back('\n');
    if (with_csv) {
        printed += veilmark::session_csv(session);
        printed.push_back('\n');
    }
    std::fwrite(printed.data(), 1, printed.size(), stdout);
    // Output is buffered, so a write error such as a full disk may only show at the flush, whose
    // result sets the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// veilmark-detect: runs the detection engine over UTF-8 text lines from standard input and
// prints, for every line, one JSON array of the spans it keeps, or an error object for a line
// it could not search; the exit status is 1 when any line failed.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/allowlist.h"
#include "core/detection/profiles.h"
#include "core/detection/registry.h"
#include "core/detection/scan.h"
#include "tools/detect/json_text.h"

namespace {

constexpr const char* kUsage =
    "usage: veilmark-detect [--profile ID] [--allow VALUE]...\n"
    "Reads UTF-8 text lines from standard input and prints one JSON array of spans per line,\n"
    "or {\"error\": ...} for a line that could not be searched (exit status 1).\n";

struct Options {
    std::string profile_id = "pentest-report";
    std::vector<std::string> allow;
};

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        const bool is_profile = arg == "--profile";
        const bool is_allow = arg == "--allow";
        if (is_profile || is_allow) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "veilmark-detect: option %s needs a value\n%s", argv[i],
                             kUsage);
                return false;
            }
            const char* value = argv[++i];
            if (is_profile) {
                options.profile_id = value;
            } else {
                options.allow.emplace_back(value);
            }
            continue;
        }
        if (arg.starts_with("--profile=")) {
            options.profile_id = std::string(arg.substr(10));
            continue;
        }
        if (arg.starts_with("--allow=")) {
            options.allow.emplace_back(arg.substr(8));
            continue;
        }
        // The argument itself is not echoed: it may be a value the user meant to allowlist.
        std::fprintf(stderr, "veilmark-detect: unknown argument at position %d\n%s", i, kUsage);
        return false;
    }
    return true;
}

void append_line_json(std::string& out, const std::vector<veilmark::KeptSpan>& spans,
                      std::string_view line) {
    out.push_back('[');
    bool first = true;
    for (const auto& kept : spans) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"id\":";
        veilmark::append_json_string(out, kept.detector->id());
        out += ",\"start\":";
        out += std::to_string(kept.span.start);
        out += ",\"end\":";
        out += std::to_string(kept.span.end);
        out += ",\"value\":";
        veilmark::append_json_string(out,
                                     line.substr(kept.span.start, kept.span.end - kept.span.start));
        out.push_back('}');
    }
    out += "]\n";
}

// A line that could not be searched answers an object in place of its array, so the output
// keeps one line per input line and no reader mistakes it for a line without findings.
void append_error_json(std::string& out, std::string_view reason) {
    out += "{\"error\":";
    veilmark::append_json_string(out, reason);
    out += "}\n";
}

void report_failed_line(std::size_t line_number, const std::string& reason) {
    std::fprintf(stderr, "veilmark-detect: line %zu: %s\n", line_number, reason.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) return 2;

    const veilmark::Profile profile = veilmark::find_profile(options.profile_id);
    const veilmark::DetectorRegistry registry = veilmark::build_builtin_detectors(
        veilmark::make_allowlist(options.allow, !profile.redact_private_ips));

    const auto selected = veilmark::select_detectors(registry, profile.detector_ids);

    // Line by line with a reused buffer: memory stays bounded by the longest line.
    std::string out;
    char* line_buffer = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    std::size_t line_number = 0;
    bool any_failed = false;
    while ((length = getline(&line_buffer, &capacity, stdin)) >= 0) {
        ++line_number;
        std::string_view line(line_buffer, static_cast<std::size_t>(length));
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto kept = veilmark::find_kept_spans(registry, selected, line);
        if (kept) {
            append_line_json(out, *kept, line);
        } else {
            append_error_json(out, kept.error());
            report_failed_line(line_number, kept.error());
            any_failed = true;
        }
        if (out.size() >= (1u << 16)) {
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) break;
            out.clear();
        }
    }
    std::free(line_buffer);
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::ferror(stdin)) {
        std::fputs("veilmark-detect: error reading standard input\n", stderr);
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("veilmark-detect: error writing standard output\n", stderr);
        return 1;
    }
    return any_failed ? 1 : 0;
}

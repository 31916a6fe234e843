// veilmark-detect: runs the detection engine over UTF-8 text lines from standard input and
// prints, for every line, one JSON array of the spans it keeps, or an error object for a line
// it could not search; the exit status is 1 when any line failed.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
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

// Input lines from a stream in fixed chunks, each line kept up to the detectors' limit: a line
// of any length costs no more memory than that, and a longer one is skipped to its end.
class LineReader {
  public:
    explicit LineReader(std::FILE* in) : in_(in) {}

    // The next line without its line feed or a carriage return before it, and whether it was
    // longer than the limit (then `line` holds no usable text). False at the end of the input
    // or on a read error.
    bool next(std::string& line, bool& too_long) {
        line.clear();
        too_long = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                pos_ = 0;
                end_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
                if (end_ == 0) break;
            }
            any = true;
            const char* from = buffer_.data() + pos_;
            const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
            const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - from) : end_ - pos_;
            keep(line, too_long, std::string_view(from, n));
            pos_ += n;
            if (lf != nullptr) {
                ++pos_;
                break;
            }
        }
        if (!too_long && line.ends_with('\r')) line.pop_back();
        if (line.size() > veilmark::kMaxLineBytes) too_long = true;
        if (too_long) line.clear();
        return any;
    }

  private:
    // One byte beyond the limit is room for a carriage return.
    static constexpr std::size_t kKept = veilmark::kMaxLineBytes + 1;

    static void keep(std::string& line, bool& too_long, std::string_view piece) {
        if (too_long) return;
        if (piece.size() > kKept - line.size()) {
            too_long = true;
            line.clear();
            return;
        }
        line.append(piece);
    }

    std::FILE* in_;
    std::array<char, 1 << 16> buffer_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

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

    // Line by line with a reused buffer: memory stays bounded by the line limit.
    std::string out;
    LineReader reader(stdin);
    std::string line;
    bool too_long = false;
    std::size_t line_number = 0;
    bool any_failed = false;
    while (reader.next(line, too_long)) {
        ++line_number;
        const auto kept = too_long ? std::unexpected(veilmark::line_too_long_text())
                                   : veilmark::find_kept_spans(registry, selected, line);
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

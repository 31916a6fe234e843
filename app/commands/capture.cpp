#include "app/commands/capture.h"

// The capture path reaches every tool as "$1" of a constant script, so no directory name can
// become shell text. No lock of the state is held while a tool runs: the user may take minutes
// to pick a region.

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "app/commands/image_input.h"
#include "app/commands/ocr_models.h"
#include "core/redaction/atomic_write.h"
#include "imageio/decode.h"

namespace veilmark::app {
namespace {

using std::chrono::milliseconds;

struct ScreenshotTool {
    std::array<const char*, 2> programs;  // all must be installed; unused slots are null
    const char* script;                   // the capture path is "$1"
    // What the tool writes on its standard error when the user abandons the selection, where it
    // says so rather than ending quietly; null when it says nothing of its own.
    const char* cancel_text;
};

// In order of preference: the Wayland pair first, then the desktops' own tools, then the
// generic X11 ones. The shell makes way for the tool with exec, so a tool ended by a signal is
// seen as such rather than as the shell's own exit status and message. xfce4-screenshooter
// reports its failures on standard output, which is sent where the others' go.
constexpr ScreenshotTool kTools[] = {
    {{"grim", "slurp"}, R"sh(exec grim -g "$(slurp)" "$1")sh", "selection cancelled"},
    {{"spectacle", nullptr}, R"sh(exec spectacle -rbno "$1")sh", nullptr},
    {{"gnome-screenshot", nullptr}, R"sh(exec gnome-screenshot -a -f "$1")sh", nullptr},
    {{"flameshot", nullptr}, R"sh(exec flameshot gui --raw > "$1")sh", "Screenshot aborted"},
    {{"xfce4-screenshooter", nullptr}, R"sh(exec xfce4-screenshooter -r -s "$1" >&2)sh", nullptr},
    {{"maim", nullptr}, R"sh(exec maim -s "$1")sh", "Selection was cancelled"},
    {{"scrot", nullptr}, R"sh(exec scrot -s "$1")sh", "Key was pressed, aborting shot"},
};

constexpr milliseconds kProbeLimit{5000};
constexpr int kDirectoryAttempts = 64;
constexpr std::size_t kToolTextLimit = 300;

constexpr const char* kNoToolText =
    "No screenshot tool found. Install one of: grim+slurp (Wayland), spectacle, "
    "gnome-screenshot, flameshot, maim, or scrot.";
// Not an error: the page goes quietly back to where it was.
constexpr const char* kCancelled = "CANCELLED";

// Removes the capture directory with everything in it on every way out.
class TempDir {
  public:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string random_suffix() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (int i = 0; i < 6; ++i) out += kAlphabet[pick(device)];
    return out;
}

std::expected<std::filesystem::path, std::string> make_capture_dir(const Environment& env) {
    std::string base = "/tmp";
    if (auto tmpdir = env.var("TMPDIR"); tmpdir && !tmpdir->empty()) base = *tmpdir;
    // Made absolute so that a directory whose name starts with "-" never reads as an option.
    std::error_code ec;
    std::filesystem::path root = std::filesystem::absolute(base, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
        std::filesystem::path dir = root / ("veilmark-capture-" + random_suffix());
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    return std::unexpected(os_error_text(EEXIST));
}

bool installed(ProcessRunner& runner, const char* program) {
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    auto outcome = runner.run_shell(probe, {}, kProbeLimit);
    return outcome && outcome->end == ProcessOutcome::End::Exited && outcome->status == 0;
}

const ScreenshotTool* find_tool(ProcessRunner& runner) {
    for (const ScreenshotTool& tool : kTools) {
        const bool all = std::ranges::all_of(tool.programs, [&](const char* program) {
            return program == nullptr || installed(runner, program);
        });
        if (all) return &tool;
    }
    return nullptr;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return !std::ranges::search(text, word, {}, lower, lower).empty();
}

// The option parsers' closing hint after an error ("Try prog --help to see ...") says nothing
// about why the tool failed.
bool is_usage_hint(std::string_view line) {
    return line.starts_with("Try ") && line.find(" --help") != std::string_view::npos;
}

// The last line that says why the tool failed; tools print warnings first.
std::string_view reason_line(std::string_view text) {
    std::string_view last;
    while (!text.empty()) {
        const std::size_t cut = text.rfind('\n');
        const std::string_view line =
            trim(cut == std::string_view::npos ? text : text.substr(cut + 1));
        if (!line.empty() && !is_usage_hint(line)) return line;
        if (last.empty()) last = line;
        if (cut == std::string_view::npos) break;
        text = text.substr(0, cut);
    }
    return last;
}

// At most `limit` bytes, never ending inside a character.
std::string cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// A tool that gives up after the user pressed Escape says so in its own words, or in words of
// cancelling, or says nothing; anything else it says is why it failed.
bool is_cancel(const ScreenshotTool& tool, std::string_view said) {
    if (said.empty() || contains_ignoring_case(said, "cancel")) return true;
    return tool.cancel_text != nullptr && contains_ignoring_case(said, tool.cancel_text);
}

std::string failure_text(std::string_view reason) {
    return "Screenshot tool failed: " + cut_utf8(utf8_lossy(reason), kToolTextLimit);
}

// Someone ended the tool (the desktop, the user at a terminal): the capture was abandoned. Any
// other signal is the tool crashing, which is a failure to report.
bool is_stopping_signal(int signal) {
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGKILL ||
           signal == SIGPIPE;
}

std::string crash_text(int signal, std::string_view said) {
    const std::string_view reason = reason_line(said);
    if (!reason.empty()) return failure_text(reason);
    const char* name = ::sigdescr_np(signal);
    if (name == nullptr) return failure_text("ended by signal " + std::to_string(signal));
    return failure_text(name);
}

bool has_content(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::string timed_out_text(milliseconds limit) {
    const auto seconds = std::max<std::chrono::seconds::rep>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return "The screenshot tool did not finish within " + std::to_string(seconds) + " seconds";
}

// Finds and runs a tool; the capture file exists and is not empty when this succeeds.
std::expected<void, std::string> run_tool(ProcessRunner& runner,
                                          const std::filesystem::path& capture,
                                          milliseconds limit) {
    const ScreenshotTool* tool = find_tool(runner);
    if (tool == nullptr) return std::unexpected(kNoToolText);
    auto outcome = runner.run_shell(tool->script, {capture.string()}, limit);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    switch (outcome->end) {
        case ProcessOutcome::End::Exited:
            if (outcome->status != 0) {
                const std::string_view said = trim(outcome->error_text);
                if (is_cancel(*tool, said)) return std::unexpected(kCancelled);
                return std::unexpected(failure_text(reason_line(said)));
            }
            // Some tools exit successfully when the selection is abandoned and write nothing.
            if (!has_content(capture)) return std::unexpected(kCancelled);
            return {};
        case ProcessOutcome::End::Signalled:
            if (is_stopping_signal(outcome->status)) return std::unexpected(kCancelled);
            return std::unexpected(crash_text(outcome->status, outcome->error_text));
        case ProcessOutcome::End::TimedOut:
            return std::unexpected(timed_out_text(limit));
    }
    return std::unexpected(kCancelled);
}

}  // namespace

std::expected<LoadedImage, std::string> capture_screenshot(AppState& state,
                                                           const Platform& platform,
                                                           const CaptureOptions& options) {
    auto dir = make_capture_dir(*platform.env);
    if (!dir) return std::unexpected(std::move(dir.error()));
    const TempDir guard(std::move(*dir));
    const std::filesystem::path capture = guard.path() / "capture.png";

    platform.window->hide();
    platform.pause->sleep_for(options.pause);
    auto taken = run_tool(*platform.runner, capture, options.tool_limit);
    platform.window->show();
    platform.window->focus();
    if (!taken) return std::unexpected(std::move(taken.error()));

    auto image = decode_image_path(capture.string());
    if (!image) return std::unexpected("Cannot read capture: " + image.error());
    std::error_code ignored;
    std::filesystem::remove(capture, ignored);
    return load_into_session(state, std::move(*image), std::nullopt, "(capture)");
}

}  // namespace veilmark::app

// veilmark-cmd [--pending PATH] [--clipboard FILE.png]
// Answers the desktop page's commands without a desktop: one JSON request a line on standard
// input, one JSON answer a line on standard output, all against one process state.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/app_state.h"
#include "app/commands/ocr_models.h"
#include "app/commands/platform.h"
#include "app/commands/posix_process.h"
#include "app/commands/request_reader.h"
#include "tools/cmd/file_clipboard.h"
#include "tools/cmd/line_reader.h"
#include "tools/cmd/request.h"

namespace {

constexpr std::string_view kUsage =
    "usage: veilmark-cmd [--pending PATH] [--clipboard FILE.png]\n"
    "\n"
    "Reads one request a line from standard input, {\"cmd\": NAME, \"args\": {...}} (\"args\"\n"
    "may be left out), runs the command and writes one answer a line to standard output:\n"
    "{\"ok\":true,\"value\":...}, {\"ok\":false,\"error\":TEXT} or {\"handled\":false} for an\n"
    "unknown command. Blank lines are skipped; a line over 16 MiB is refused with an error.\n"
    "All commands share one state until the end of the input. What a screenshot tool writes\n"
    "to its standard output goes to standard error.\n"
    "\n"
    "  --pending PATH        the image the take_pending_open command hands over\n"
    "  --clipboard FILE.png  a PNG file that stands in for the clipboard: paste_image reads\n"
    "                        it, copy_redacted replaces it; without it the clipboard is\n"
    "                        unavailable\n"
    "  --help                this text\n";

// There is no window to hide or show.
class NoWindow final : public veilmark::app::WindowControl {
  public:
    void hide() override {}
    void show() override {}
    void focus() override {}
};

int usage_error() {
    std::cerr << kUsage;
    return 2;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Writes one answer line and flushes it, so a driver can wait for each answer in turn.
bool write_line(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> pending;
    std::optional<std::string> clipboard_file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if ((arg == "--pending" || arg == "--clipboard") && i + 1 < argc) {
            (arg == "--pending" ? pending : clipboard_file) = argv[++i];
            continue;
        }
        return usage_error();
    }

    // A reader that goes away must show up as a failed write, answered with a message and an
    // exit status, not as a silent death. Programs the runner starts get default signals back.
    signal(SIGPIPE, SIG_IGN);

    veilmark::app::AppState state(pending);
    veilmark::app::ProcessEnvironment env;
    NoWindow window;
    veilmark::cmd::FileClipboard clipboard(clipboard_file);
    // Standard output carries the answers and nothing else: a screenshot tool that talks there
    // is heard on standard error instead.
    veilmark::app::PosixProcessRunner runner(
        veilmark::app::PosixProcessRunner::ChildOutput::StandardError);
    veilmark::app::ThreadPause pause;
    const veilmark::app::Platform platform{&env, &window, &clipboard, &runner, &pause};

    // A line over the request size limit is refused without ever being held whole.
    veilmark::cmd::LineReader reader(STDIN_FILENO, veilmark::app::kMaxRequestBytes);
    std::string line;
    for (;;) {
        veilmark::app::Json answer;
        switch (reader.next(line)) {
            case veilmark::cmd::LineReader::Outcome::Line:
                if (is_blank(line)) continue;
                answer = veilmark::cmd::answer_request(state, platform, line);
                break;
            case veilmark::cmd::LineReader::Outcome::TooLong:
                answer = veilmark::cmd::failure_answer(veilmark::app::oversize_request_text());
                break;
            case veilmark::cmd::LineReader::Outcome::End:
                return 0;
            case veilmark::cmd::LineReader::Outcome::Failed:
                std::cerr << "veilmark-cmd: cannot read standard input\n";
                return 1;
        }
        // Error texts may carry bytes that are not UTF-8; they are replaced, never allowed to
        // break the line.
        if (!write_line(
                answer.dump(-1, ' ', false, veilmark::app::Json::error_handler_t::replace))) {
            std::cerr << "veilmark-cmd: cannot write to standard output: " << std::strerror(errno)
                      << '\n';
            return 1;
        }
    }
}

#pragma once
// veilmark-cmd run as a child process with its standard input and output on pipes, for tests
// that talk to it line by line as a driver would.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/json.h"

extern char** environ;

namespace veilmark::cmd::testing {

using app::Json;

// A fresh directory, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-cmd-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

class ToolProcess {
  public:
    // Standard output goes to `stdout_file` instead of a pipe when one is given; standard error
    // always goes to a file read by error_output().
    explicit ToolProcess(const std::vector<std::string>& args,
                         std::optional<std::string> stdout_file = std::nullopt)
        : error_file_(scratch_.file("stderr")) {
        // A tool that died must fail the test, not kill it on the next write.
        signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (stdout_file) {
            posix_spawn_file_actions_addopen(&actions, 1, stdout_file->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        posix_spawn_file_actions_addopen(&actions, 2, error_file_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> argv_text{VEILMARK_CMD_TOOL};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_tool_ = fdopen(in[1], "w");
        from_tool_ = fdopen(out[0], "r");
    }
    ~ToolProcess() { wait(); }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    void send(const std::string& line) {
        std::fputs(line.c_str(), to_tool_);
        std::fputc('\n', to_tool_);
        std::fflush(to_tool_);
    }

    // The next answer line without its newline, or none at the end of the output.
    std::optional<std::string> read_line() {
        std::string line;
        int c;
        while ((c = std::fgetc(from_tool_)) != EOF && c != '\n') line.push_back(char(c));
        if (c == EOF && line.empty()) return std::nullopt;
        return line;
    }

    // Sends one request and parses its answer.
    Json ask(const std::string& cmd, const Json& args) {
        send(Json{{"cmd", cmd}, {"args", args}}.dump());
        const auto line = read_line();
        return line ? Json::parse(*line) : Json();
    }

    // Closes the tool's input, keeps the answers it still writes (rest()) and waits for it: its
    // exit status, or -1 when it did not exit.
    int wait() {
        if (to_tool_) std::fclose(std::exchange(to_tool_, nullptr));
        if (from_tool_) {
            while (auto line = read_line()) rest_.push_back(std::move(*line));
            std::fclose(std::exchange(from_tool_, nullptr));
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(std::exchange(pid_, 0), &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }

    // The answer lines that wait() read.
    const std::vector<std::string>& rest() const { return rest_; }

    std::string error_output() const {
        std::ifstream f(error_file_);
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    }

  private:
    ScratchDir scratch_;
    std::string error_file_;
    pid_t pid_ = 0;
    int status_ = -1;
    std::FILE* to_tool_ = nullptr;
    std::FILE* from_tool_ = nullptr;
    std::vector<std::string> rest_;
};

}  // namespace veilmark::cmd::testing

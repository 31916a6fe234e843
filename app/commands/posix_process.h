#pragma once
// The process runner and pause of a POSIX system, shared by the shell and the command-line tool.

#include "app/commands/platform.h"

namespace veilmark::app {

class PosixProcessRunner final : public ProcessRunner {
  public:
    std::expected<ProcessOutcome, std::string> run_shell(const std::string& script,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit) override;
};

class ThreadPause final : public Pause {
  public:
    void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace veilmark::app

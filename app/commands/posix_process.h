#pragma once
// The process runner and pause of a POSIX system, shared by the shell and the command-line tool.

#include "app/commands/platform.h"

namespace veilmark::app {

class PosixProcessRunner final : public ProcessRunner {
  public:
    // Where a program's standard output goes.
    enum class ChildOutput {
        Shared,         // where this process's goes
        StandardError,  // to this process's standard error: for a process whose standard
                        // output is a protocol that nothing else may write into
    };

    explicit PosixProcessRunner(ChildOutput output = ChildOutput::Shared) : output_(output) {}

    std::expected<ProcessOutcome, std::string> run_shell(const std::string& script,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds limit) override;

  private:
    ChildOutput output_;
};

class ThreadPause final : public Pause {
  public:
    void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace veilmark::app

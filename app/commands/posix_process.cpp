#include "app/commands/posix_process.h"

// Each run owns its pipe and its child and nothing else, so any number of threads may run
// programs at once. The child leads a process group of its own: a stopped run takes down the
// shell together with everything the shell started.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/redaction/atomic_write.h"

extern char** environ;

namespace veilmark::app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Only the end of a long standard error is kept: that is where a program says why it stopped.
constexpr std::size_t kErrorTextLimit = 16 * 1024;
// How long the group has to end after SIGTERM before SIGKILL follows.
constexpr milliseconds kTermGrace{200};
// How often the child is looked at while its standard error stays quiet. A child that exits
// closes the pipe and wakes the wait at once; the tick matters only when something it started
// keeps the pipe open.
constexpr milliseconds kOpenPipeTick{50};
constexpr milliseconds kClosedPipeTick{5};

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

class SpawnActions {
  public:
    SpawnActions() { error_ = posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
    }
    int error() const { return error_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
    int error_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { error_ = posix_spawnattr_init(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (error_ == 0) posix_spawnattr_destroy(&attr_);
    }
    int error() const { return error_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
    int error_;
};

// Appends what `fd` has to offer without blocking; false once the writers have all closed it.
// A writer that never pauses cannot keep us here: one call reads a bounded amount.
bool drain(int fd, std::string& text) {
    char buf[4096];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > kErrorTextLimit) text.erase(0, text.size() - kErrorTextLimit);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

// Waits up to `wait` for the pipe to have something, then takes it.
void wait_on_pipe(Fd& pipe, std::string& text, milliseconds wait) {
    if (pipe.get() < 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    pollfd pfd{pipe.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    if (ready > 0 && !drain(pipe.get(), text)) pipe.reset();
}

// The child's status without reaping it, so that its process group id stays taken while we
// may still signal the group.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid;
        }
        if (errno != EINTR) return true;
    }
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void stop_group(pid_t pid) {
    ::kill(-pid, SIGTERM);
    const auto give_up = Clock::now() + kTermGrace;
    while (!has_ended(pid) && Clock::now() < give_up) std::this_thread::sleep_for(kClosedPipeTick);
    // Sent even when the shell went at SIGTERM: a program it started may have ignored it.
    ::kill(-pid, SIGKILL);
    reap(pid);
}

}  // namespace

std::expected<ProcessOutcome, std::string> PosixProcessRunner::run_shell(
    const std::string& script, const std::vector<std::string>& args, milliseconds limit) {
    const auto deadline = Clock::now() + limit;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);
    const int flags = ::fcntl(read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(os_error_text(errno));
    }

    SpawnActions actions;
    if (actions.error() != 0) return std::unexpected(os_error_text(actions.error()));
    // Before standard error is replaced by the pipe, which it would otherwise follow.
    if (output_ == ChildOutput::StandardError) {
        if (int e = posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO)) {
            return std::unexpected(os_error_text(e));
        }
    }
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO)) {
        return std::unexpected(os_error_text(e));
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors another thread opened without close-on-exec stay out of the tool.
    if (int e = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)) {
        return std::unexpected(os_error_text(e));
    }
#endif

    SpawnAttributes attr;
    if (attr.error() != 0) return std::unexpected(os_error_text(attr.error()));
    // The child starts with default dispositions and nothing blocked, whatever the application
    // did to its own signals (a GUI toolkit typically ignores SIGPIPE).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    const short spawn_flags =
        POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int e = posix_spawnattr_setflags(attr.get(), spawn_flags)) {
        return std::unexpected(os_error_text(e));
    }
    posix_spawnattr_setpgroup(attr.get(), 0);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setsigdefault(attr.get(), &all);

    std::vector<char*> argv;
    argv.reserve(args.size() + 5);
    argv.push_back(const_cast<char*>("sh"));
    argv.push_back(const_cast<char*>("-c"));
    argv.push_back(const_cast<char*>(script.c_str()));
    // $0 of the script; the arguments follow as $1...
    argv.push_back(const_cast<char*>("sh"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int e = posix_spawnp(&pid, "sh", actions.get(), attr.get(), argv.data(), environ)) {
        return std::unexpected(os_error_text(e));
    }
    write_end.reset();

    ProcessOutcome outcome;
    for (;;) {
        if (has_ended(pid)) {
            const int status = reap(pid);
            if (read_end.get() >= 0) drain(read_end.get(), outcome.error_text);
            if (WIFSIGNALED(status)) {
                outcome.end = ProcessOutcome::End::Signalled;
                outcome.status = WTERMSIG(status);
            } else {
                outcome.end = ProcessOutcome::End::Exited;
                outcome.status = WEXITSTATUS(status);
            }
            return outcome;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            stop_group(pid);
            if (read_end.get() >= 0) drain(read_end.get(), outcome.error_text);
            outcome.end = ProcessOutcome::End::TimedOut;
            return outcome;
        }
        const milliseconds tick = read_end.get() >= 0 ? kOpenPipeTick : kClosedPipeTick;
        const auto left = std::chrono::ceil<milliseconds>(deadline - now);
        wait_on_pipe(read_end, outcome.error_text, std::min(tick, left));
    }
}

void ThreadPause::sleep_for(milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace veilmark::app

/*
 * Runs short shell scripts through PosixProcessRunner and checks what comes back: how the script
 * ended, its status and the text it wrote to standard error. The fixture gives a test its own
 * empty directory, where scripts leave argument text or process ids in files for the test to read.
 * Time limits, a PATH without a shell and parallel runs are covered too. The process and
 * descriptor checks read /proc, so they need Linux.
 */
#include "app/commands/posix_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/redaction/atomic_write.h"

namespace veilmark::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using End = ProcessOutcome::End;

class PosixProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("veilmark-test-process-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
    PosixProcessRunner runner_;
};

// Alive and not a zombie; a process killed with its group may linger as a zombie until its
// new parent reaps it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    // The name in parentheses may itself hold spaces or parentheses, so the search is for the last
    // one: in "12 (a) b) S 1" the state letter S stands two past it. A process that is gone has no
    // stat file, so nothing is found and the result is false.
    const std::size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] != 'Z';
}

TEST_F(PosixProcessTest, ReportsHowTheScriptEnded) {
    struct Case {
        const char* script;
        End end;
        int status;
        const char* error_text;
    };
    const Case kCases[] = {
        {"exit 0", End::Exited, 0, ""},
        {"exit 3", End::Exited, 3, ""},
        {"echo 'cannot open display' >&2; exit 2", End::Exited, 2, "cannot open display\n"},
        {"printf 'a\\n' >&2; printf 'b' >&2", End::Exited, 0, "a\nb"},
        {"kill -TERM $$", End::Signalled, SIGTERM, ""},
        {"kill -KILL $$", End::Signalled, SIGKILL, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.script);
        auto outcome = runner_.run_shell(c.script, {}, 10s);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_EQ(outcome->end, c.end);
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_EQ(outcome->error_text, c.error_text);
    }
}

TEST_F(PosixProcessTest, ArgumentsReachTheScriptUnchanged) {
    const std::string kArgs[] = {
        "plain",
        "two words",
        "it's \"quoted\"",
        "$HOME and ${PATH} and $(false)",
        "`touch pwned` and ; | & < >",
        "line one\nline two\n",
        "-n",
        "\\back\\slash\\",
        "*",
        "",
    };
    // The file is reused from round to round. Before the final empty argument it still holds "*",
    // so an empty read shows that the redirection ran and cut it to nothing.
    const fs::path out = dir_ / "out";
    for (const std::string& arg : kArgs) {
        SCOPED_TRACE(arg);
        auto outcome = runner_.run_shell(R"(printf %s "$1" > "$2")", {arg, out.string()}, 10s);
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_EQ(outcome->end, End::Exited);
        EXPECT_EQ(outcome->status, 0);
        EXPECT_EQ(read(out), arg);
    }
    EXPECT_FALSE(fs::exists("pwned"));
}

// More than a pipe holds: a runner that did not read while waiting would never see the end.
TEST_F(PosixProcessTest, KeepsTheEndOfALongStandardError) {
    auto outcome = runner_.run_shell(
        "i=0; while [ $i -lt 3000 ]; do echo 'noise noise noise noise noise noise' >&2; "
        "i=$((i+1)); done; printf 'the reason' >&2; exit 4",
        {}, 60s);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->end, End::Exited);
    EXPECT_EQ(outcome->status, 4);
    // The script writes 3000 lines of 36 bytes and then 10 bytes, 108,010 in all; the last 16,384
    // are expected back, so the reason at the end survives.
    EXPECT_EQ(outcome->error_text.size(), 16u * 1024);
    EXPECT_TRUE(outcome->error_text.ends_with("noise\nthe reason"));
}

// The shell, and what it started, are stopped at the limit; one case ignores SIGTERM so that
// only SIGKILL can end it.
TEST_F(PosixProcessTest, TimeoutStopsTheWholeProcessGroup) {
    struct Case {
        const char* what;
        const char* script;
    };
    // In the first script exec keeps the shell's process id, so $$ names the sleep itself. In the
    // other two $! is a child that killing the shell alone would leave running; in the third it
    // also inherits the ignored SIGTERM.
    const Case kCases[] = {
        {"the tool itself", R"(echo $$ > "$1"; exec sleep 30)"},
        {"a program the shell started", R"(sleep 30 & echo $! > "$1"; wait)"},
        {"a program deaf to SIGTERM", R"(trap '' TERM; sleep 30 & echo $! > "$1"; wait)"},
    };
    const fs::path pid_file = dir_ / "pid";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Without this, a script that failed to write its id would leave the previous case's,
        // whose process is already gone, and the check would pass.
        fs::remove(pid_file);
        const auto start = std::chrono::steady_clock::now();
        auto outcome = runner_.run_shell(c.script, {pid_file.string()}, 300ms);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        EXPECT_EQ(outcome->end, End::TimedOut);
        EXPECT_LT(took, 10s);
        const pid_t sleeper = std::atoi(read(pid_file).c_str());
        ASSERT_GT(sleeper, 0);
        bool gone = false;
        // The process may vanish shortly after run_shell returns, so it is polled: 500 rounds of
        // 10 ms, about 5 seconds of waiting.
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = !running(sleeper);
            if (!gone) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(gone);
    }
}

TEST_F(PosixProcessTest, MissingShellGivesTheSystemText) {
    const char* old = std::getenv("PATH");
    // The text is copied because setenv may invalidate the pointer from getenv; an empty optional
    // records that PATH was unset, not blank.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("PATH", dir_.c_str(), 1);  // an empty directory
    auto outcome = runner_.run_shell("exit 0", {}, 10s);
    // PATH is put back before the assertions, since a failed ASSERT returns at once and would
    // leave later tests without it.
    if (saved) {
        ::setenv("PATH", saved->c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), os_error_text(ENOENT));
}

// Each run keeps its own pipe and child; none of them leaves a descriptor open behind it.
TEST_F(PosixProcessTest, ConcurrentRunsKeepTheirOwnOutcomesAndDescriptors) {
    const auto open_fds = [] {
        // Listing the directory opens a descriptor too; it is counted both before and after, so it
        // cancels out.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = open_fds();
    constexpr int kThreads = 8;
    constexpr int kRounds = 5;
    // One int for each thread: the threads write to separate elements, so no lock is needed, and
    // the main thread reads them after the joins.
    std::vector<int> matching(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto o = runner_.run_shell(R"(printf 'thread %s' "$1" >&2; exit "$1")",
                                           {std::to_string(t)}, 30s);
                if (o && o->end == End::Exited && o->status == t &&
                    o->error_text == "thread " + std::to_string(t)) {
                    ++matching[t];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(matching, std::vector<int>(kThreads, kRounds));
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace veilmark::app

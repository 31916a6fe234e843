/*
 * Runs write_file_atomically against a real file system, then checks the texts that os_error_text
 * and quote_path produce. Each AtomicWrite test gets its own temporary directory, and many of them
 * list what is left there afterwards, so a forgotten temporary file fails the test. Tests that
 * change process-wide state (umask, current directory, file size limit) put it back before they
 * assert on the result, because a failed ASSERT returns from the test at once. Cases that need
 * privileges the process lacks are skipped.
 */
#include "core/redaction/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veilmark {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/veilmark-atomic-XXXXXX";
        // mkdtemp replaces the X characters inside `tmpl` itself, so dir_ can take the name only
        // after the call.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Everything in the directory tree except `keep`.
    std::vector<std::string> leftovers(const std::vector<fs::path>& keep) const {
        std::vector<std::string> out;
        // Directories are passed over, so this finds stray files and special nodes but not an
        // extra empty directory. The order is whatever the file system gives, and callers that
        // compare two listings must sort them.
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            if (e.is_directory()) continue;
            if (std::find(keep.begin(), keep.end(), e.path()) == keep.end())
                out.push_back(e.path().string());
        }
        return out;
    }
    static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

    fs::path dir_;
};

TEST_F(AtomicWrite, CreatesMissingDirectoriesAndWritesEverything) {
    const fs::path target = dir_ / "a" / "b" / "c" / "out.png";
    std::string content(300000, '\0');
    // 31 is odd, so any 256 consecutive indices produce every byte value once, including NUL and
    // newline. A write that stopped at a NUL or translated line ends would change the content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(write_file_atomically(target.string(), bytes(content)).has_value());
    EXPECT_EQ(read(target), content);
    EXPECT_TRUE(leftovers({target}).empty());
}

TEST_F(AtomicWrite, ReplacesAnExistingFileWithMode0600) {
    const fs::path target = dir_ / "mapping.csv";
    { std::ofstream(target) << "old content that is longer"; }
    ::chmod(target.c_str(), 0644);
    // Under umask 022 a file created with the usual 0666 would end up 0644, which is also the old
    // file's mode. Seeing 0600 afterwards therefore shows that the writer neither used that
    // default nor kept the old mode.
    const mode_t old_mask = ::umask(022);
    const auto r = write_file_atomically(target.string(), bytes("label,category,value"));
    ::umask(old_mask);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // The old content is longer than the new, so overwriting in place without truncating would
    // leave a tail here.
    EXPECT_EQ(read(target), "label,category,value");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, EmptyContentMakesAnEmptyFile) {
    const fs::path target = dir_ / "empty";
    // An empty byte list is a valid request, not an error: the target must exist with size 0.
    ASSERT_TRUE(write_file_atomically(target.string(), {}).has_value());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicWrite, BareFileNameGoesToTheCurrentDirectory) {
    const fs::path before = fs::current_path();
    // A bare name has no parent part to create or to put a temporary file in, so the test moves
    // into dir_ to see where the file lands. The current directory belongs to the whole process
    // and is restored before the assertion can return.
    fs::current_path(dir_);
    const auto r = write_file_atomically("bare.txt", bytes("x"));
    fs::current_path(before);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(read(dir_ / "bare.txt"), "x");
    EXPECT_TRUE(leftovers({dir_ / "bare.txt"}).empty());
}

TEST_F(AtomicWrite, TargetThatIsADirectoryFailsAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "taken";
    fs::create_directory(target);
    { std::ofstream(target / "inside") << "keep"; }
    const auto r = write_file_atomically(target.string(), bytes("data"));
    ASSERT_FALSE(r.has_value());
    // The error carries the bare system code and its text; the check for " at path " makes sure
    // that no path is added to the message.
    EXPECT_EQ(r.error().os_code, EISDIR);
    EXPECT_EQ(r.error().text, os_error_text(EISDIR));
    EXPECT_EQ(r.error().text.find(" at path "), std::string::npos);
    EXPECT_TRUE(leftovers({target / "inside"}).empty());
    EXPECT_EQ(read(target / "inside"), "keep");
}

enum class Node { kFifo, kCharDevice, kSocket, kLinkToFifo };

// Makes a node of the given kind at `path`; false when the system does not let this process.
bool make_node(Node kind, const fs::path& path) {
    switch (kind) {
        case Node::kFifo:
            return ::mkfifo(path.c_str(), 0600) == 0;
        case Node::kCharDevice:  // the numbers of the null device
            return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        case Node::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path is a fixed array that must also hold the terminating NUL, so a path exactly
            // as long as the array is already too long for the strcpy below.
            if (path.native().size() >= sizeof address.sun_path) return false;
            std::strcpy(address.sun_path, path.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // bind is what creates the socket's node, and the node stays in the file system after
            // the descriptor is closed.
            const bool bound =
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return bound;
        }
        case Node::kLinkToFifo: {
            // The FIFO sits next to the link under the same name plus ".fifo", so it shows up in
            // the listings of the test too.
            const fs::path fifo = path.string() + ".fifo";
            if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
            return ::symlink(fifo.c_str(), path.c_str()) == 0;
        }
    }
    return false;
}

// Renaming over a FIFO or a device would put a regular file where another program expects the
// node (as root, even in place of the system's null device). Writing never opens the node, so
// a FIFO without a reader cannot block it either.
TEST_F(AtomicWrite, AnExistingTargetThatIsNotARegularFileIsRefusedAndKept) {
    struct Case {
        const char* name;
        Node node;
        mode_t type;  // of the node the name resolves to
    };
    const Case kCases[] = {
        {"fifo", Node::kFifo, S_IFIFO},
        {"char-device", Node::kCharDevice, S_IFCHR},
        {"socket", Node::kSocket, S_IFSOCK},
        {"link-to-fifo", Node::kLinkToFifo, S_IFIFO},
    };
    for (const Case& c : kCases) {
        const fs::path target = dir_ / c.name;
        if (!make_node(c.node, target)) {
            std::cout << "skipped " << c.name << ": the system refused to make it\n";
            continue;
        }
        // Taken after the node is made, so the listing holds this node and those of earlier cases.
        // An equal listing afterwards means that nothing was added or removed.
        auto before = leftovers({});
        const auto r = write_file_atomically(target.string(), bytes("data"));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text,
                  "refusing to replace " + quote_path(target.string()) + ": not a regular file");
        struct stat st {};
        // stat follows links, so for "link-to-fifo" this reports the FIFO and matches the expected
        // S_IFIFO.
        ASSERT_EQ(::stat(target.c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name;
        auto after = leftovers({});
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << c.name;
    }
}

TEST_F(AtomicWrite, ALinkToARegularFileIsReplacedAndItsTargetKept) {
    const fs::path original = dir_ / "original.txt";
    const fs::path link = dir_ / "link.txt";
    { std::ofstream(original) << "original"; }
    fs::create_symlink(original, link);
    const auto r = write_file_atomically(link.string(), bytes("new"));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // A link to a regular file is not refused as the link to a FIFO is. The new file takes over
    // the link's own name instead of being written through it, which is why the original keeps its
    // content.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read(link), "new");
    EXPECT_EQ(read(original), "original");
}

TEST_F(AtomicWrite, ParentThatIsAFileFailsWithoutCreatingAnything) {
    const fs::path blocker = dir_ / "file";
    { std::ofstream(blocker) << "x"; }
    // "sub" would have to be created below a regular file, which the system refuses with ENOTDIR
    // before there is any place for a temporary file.
    const auto r = write_file_atomically((blocker / "sub" / "out.txt").string(), bytes("data"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, os_error_text(ENOTDIR));
    EXPECT_TRUE(leftovers({blocker}).empty());
}

// A short write limit makes the kernel refuse the write part-way, which is how a full disk
// looks to the writer; the temporary file must go and the old target must stay.
TEST_F(AtomicWrite, FailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
    const fs::path target = dir_ / "export.jpg";
    { std::ofstream(target) << "previous export"; }
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {
    }, previous{};
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, write reports EFBIG instead and the writer can handle it.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 100000 bytes against a limit of 4096: the temporary file can take at most the first 4096.
    // Limit and signal handling are restored before the assertions, since both affect the whole
    // test process.
    const auto r = write_file_atomically(target.string(), std::vector<std::uint8_t>(100000, 7));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().os_code, EFBIG);
    EXPECT_EQ(r.error().text, os_error_text(EFBIG));
    EXPECT_EQ(read(target), "previous export");
    EXPECT_TRUE(leftovers({target}).empty());
}

// A directory in which this process cannot create a file, and the error number creation gives
// there. Permission bits do not stop root, whom the kernel's own /sys still refuses.
std::optional<std::pair<fs::path, int>> unwritable_directory(const fs::path& scratch) {
    fs::path dir = "/sys";
    if (::geteuid() != 0) {
        dir = scratch / "locked";
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0555);
    }
    const fs::path probe = dir / ".veilmark-probe";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The probe was created after all, so this directory cannot serve; the probe is removed and
    // the caller skips its test.
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return std::nullopt;
    }
    return std::pair{dir, errno};
}

TEST_F(AtomicWrite, UnwritableDirectoryGivesTheSystemsTextAlone) {
    const auto unwritable = unwritable_directory(dir_);
    if (!unwritable) GTEST_SKIP() << "no directory refuses this process here";
    const auto& [locked, code] = *unwritable;
    // The mode is set back before the assertions. For root there is no "locked" under dir_, so
    // that chmod fails without effect.
    const auto r = write_file_atomically((locked / "out.txt").string(), bytes("data"));
    ::chmod((dir_ / "locked").c_str(), 0755);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().os_code, code);
    EXPECT_EQ(r.error().text, os_error_text(code));
    EXPECT_FALSE(fs::exists(locked / "out.txt"));
}

// On Linux 28 is ENOSPC and 13 is EACCES; the number follows the system's own description in
// brackets.
TEST(OsErrorText, DescriptionThenNumber) {
    EXPECT_EQ(os_error_text(28), "No space left on device (os error 28)");
    EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(QuotePath, EscapesLikeADebugString) {
    struct Case {
        std::string in, want;
    };
    const Case kCases[] = {
        {"/tmp/a b", "\"/tmp/a b\""},         {"/q\"uote", "\"/q\\\"uote\""},
        {"back\\slash", "\"back\\\\slash\""}, {"new\nline\ttab", "\"new\\nline\\ttab\""},
        {"esc\x1b", "\"esc\\u{1b}\""},        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xFF", "\"bad\\xFF\""},
    };
    for (const Case& c : kCases) EXPECT_EQ(quote_path(c.in), c.want);
}

}  // namespace
}  // namespace veilmark

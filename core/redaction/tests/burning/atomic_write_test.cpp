#include "core/redaction/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace veilmark {
namespace {

namespace fs = std::filesystem;

class AtomicWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/veilmark-atomic-XXXXXX";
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
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(write_file_atomically(target.string(), bytes(content)).has_value());
    EXPECT_EQ(read(target), content);
    EXPECT_TRUE(leftovers({target}).empty());
}

TEST_F(AtomicWrite, ReplacesAnExistingFileWithMode0600) {
    const fs::path target = dir_ / "mapping.csv";
    { std::ofstream(target) << "old content that is longer"; }
    ::chmod(target.c_str(), 0644);
    const mode_t old_mask = ::umask(022);
    const auto r = write_file_atomically(target.string(), bytes("label,category,value"));
    ::umask(old_mask);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(read(target), "label,category,value");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, EmptyContentMakesAnEmptyFile) {
    const fs::path target = dir_ / "empty";
    ASSERT_TRUE(write_file_atomically(target.string(), {}).has_value());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicWrite, BareFileNameGoesToTheCurrentDirectory) {
    const fs::path before = fs::current_path();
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
    EXPECT_EQ(r.error().os_code, EISDIR);
    EXPECT_EQ(r.error().text, os_error_text(EISDIR));
    EXPECT_EQ(r.error().text.find(" at path "), std::string::npos);
    EXPECT_TRUE(leftovers({target / "inside"}).empty());
    EXPECT_EQ(read(target / "inside"), "keep");
}

TEST_F(AtomicWrite, ParentThatIsAFileFailsWithoutCreatingAnything) {
    const fs::path blocker = dir_ / "file";
    { std::ofstream(blocker) << "x"; }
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
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto r = write_file_atomically(target.string(), std::vector<std::uint8_t>(100000, 7));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().os_code, EFBIG);
    const std::string prefix = os_error_text(EFBIG) + " at path \"" + dir_.string() + "/.tmp";
    EXPECT_EQ(r.error().text.rfind(prefix, 0), 0u) << r.error().text;
    EXPECT_EQ(r.error().text.size(), prefix.size() + 6 + 1);
    EXPECT_EQ(r.error().text.back(), '"');
    EXPECT_EQ(read(target), "previous export");
    EXPECT_TRUE(leftovers({target}).empty());
}

TEST_F(AtomicWrite, UnwritableDirectoryFailsOnTheFirstCreation) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    const auto r = write_file_atomically((locked / "out.txt").string(), bytes("data"));
    ::chmod(locked.c_str(), 0755);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().text.rfind(os_error_text(EACCES) + " at path \"" + locked.string() + "/.tmp", 0),
        0u);
}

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

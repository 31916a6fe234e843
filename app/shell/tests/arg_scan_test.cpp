// Which argument opens a file: options, text that is not UTF-8 and anything but a regular file
// are passed over; a handed-over relative name is resolved only against the sender's directory.
// A regular file named only under a name that is not UTF-8 is reported, for the page to say so.

#include "app/shell/arg_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace veilmark::shell {
namespace {

namespace fs = std::filesystem;

// A file name that is not UTF-8 text (a lone Latin-1 byte), yet names an existing file.
const std::string kLatin1Name = "caf\xe9.png";

// Runs each test inside a fresh directory holding every kind of entry the cases name, so a
// relative argument resolves there. The previous working directory is restored afterwards.
class ArgScan : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/arg-scan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        for (const std::string& name : {std::string("shot.png"), std::string("second.png"),
                                        std::string("-x.png"), kLatin1Name}) {
            std::ofstream(dir_ / name) << "x";
        }
        fs::create_directory(dir_ / "dir");
        fs::create_symlink(dir_ / "shot.png", dir_ / "link.png");
        fs::create_symlink(dir_ / "gone.png", dir_ / "dangling.png");
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        // A directory whose name is not UTF-8, holding a file a relative argument could name.
        fs::create_directory(dir_ / "\xfe");
        std::ofstream(dir_ / "\xfe" / "inner.png") << "x";
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path previous_;
};

TEST_F(ArgScan, PendingOpenTakesTheFirstRegularFileExactlyAsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> expected;
        bool name_not_utf8 = false;
    };
    const Case kCases[] = {
        {"option skipped", {"prog", "--verbose", "shot.png"}, "shot.png"},
        {"missing then real", {"prog", "missing.png", "shot.png"}, "shot.png"},
        {"directory then file", {"prog", "dir", "second.png"}, "second.png"},
        {"dash name is an option", {"prog", "-x.png"}, std::nullopt},
        {"dash name reached by path", {"prog", "-x.png", "./-x.png"}, "./-x.png"},
        {"lone dash skipped", {"prog", "-", "shot.png"}, "shot.png"},
        {"first of two files", {"prog", "second.png", "shot.png"}, "second.png"},
        {"link to a file counts", {"prog", "link.png"}, "link.png"},
        {"dangling link, fifo, device skipped",
         {"prog", "dangling.png", "fifo", "/dev/null", "shot.png"},
         "shot.png"},
        {"empty skipped", {"prog", "", "shot.png"}, "shot.png"},
        {"not UTF-8 skipped", {"prog", kLatin1Name, "shot.png"}, "shot.png"},
        {"not UTF-8 file alone is reported", {"prog", kLatin1Name}, std::nullopt, true},
        {"not UTF-8 file reported after misses",
         {"prog", "missing.png", "./" + kLatin1Name, "dir"},
         std::nullopt,
         true},
        {"not UTF-8 option is no file", {"prog", "-\xe9"}, std::nullopt},
        {"not UTF-8 missing file is no file", {"prog", "gone\xe9.png"}, std::nullopt},
        {"NUL cuts no name short", {"prog", std::string("shot.png\0x", 10)}, std::nullopt},
        {"program name never taken", {"shot.png"}, std::nullopt},
        {"no arguments", {}, std::nullopt},
        {"absolute path",
         {"prog", (fs::current_path() / "shot.png").string()},
         (fs::current_path() / "shot.png").string()},
    };
    for (const Case& c : kCases) {
        const FileArgument found = find_pending_open(c.args);
        EXPECT_EQ(found.path, c.expected) << c.name;
        EXPECT_EQ(found.name_not_utf8, c.name_not_utf8) << c.name;
    }
}

TEST_F(ArgScan, HandedOverNamesResolveOnlyAgainstTheSendersDirectory) {
    const std::string here = dir_.string();
    const std::string absolute = here + "/second.png";
    const std::string latin1_dir = here + "/\xfe";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string working_dir;
        std::optional<std::string> expected;
        bool name_not_utf8 = false;
    };
    const Case kCases[] = {
        {"relative joined to the directory", {"prog", "shot.png"}, here, here + "/shot.png"},
        {"directory with a trailing slash", {"prog", "shot.png"}, here + "/", here + "/shot.png"},
        {"absolute unchanged", {"prog", absolute}, "/nonexistent", absolute},
        {"options and non-files skipped",
         {"prog", "--new-window", "-x.png", "dir", "fifo", "link.png"},
         here,
         here + "/link.png"},
        // shot.png exists in this process's directory; it must not be found through it.
        {"empty directory skips relative", {"prog", "shot.png", absolute}, "", absolute},
        {"relative directory skips relative", {"prog", "shot.png"}, ".", std::nullopt},
        {"non-UTF-8 directory: relative file reported",
         {"prog", "inner.png"},
         latin1_dir,
         std::nullopt,
         true},
        {"non-UTF-8 argument skipped", {"prog", kLatin1Name, "shot.png"}, here, here + "/shot.png"},
        {"non-UTF-8 argument reported", {"prog", kLatin1Name}, here, std::nullopt, true},
        {"non-UTF-8 absolute argument reported",
         {"prog", here + "/" + kLatin1Name},
         "",
         std::nullopt,
         true},
        {"non-UTF-8 argument unresolved without a directory",
         {"prog", kLatin1Name},
         "",
         std::nullopt},
        {"relative to another directory", {"prog", "shot.png"}, here + "/dir", std::nullopt},
    };
    for (const Case& c : kCases) {
        const FileArgument found = find_handed_over_file(c.args, c.working_dir);
        EXPECT_EQ(found.path, c.expected) << c.name;
        EXPECT_EQ(found.name_not_utf8, c.name_not_utf8) << c.name;
    }
}

}  // namespace
}  // namespace veilmark::shell

// veilmark-burn run as a child process on hostile arguments: the output naming the input, and
// regions files that are devices, FIFOs, directories or too large. Each must end promptly with
// a sentence on standard error and a failed status, leaving every file as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/redaction/exporter.h"

// POSIX leaves this declaration to the program; burn() passes it on so that the child inherits the
// environment.
extern char** environ;

namespace veilmark {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh scratch directory with a small in.png and a regions.json holding an
// empty array, so a run that is not refused has no regions to burn. Tests name files relative to
// that directory, because burn() starts the tool there.
class BurnTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/veilmark-burn-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        RgbImage image(4, 3);
        // The cast keeps the low byte, so values wrap and neighbours differ: i = 7 gives 270,
        // stored as 14.
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const auto png = export_image_bytes(image, ImageFormat::Png, 1.0);
        ASSERT_TRUE(png.has_value());
        write(dir_ / "in.png", std::string(png->begin(), png->end()));
        write(dir_ / "regions.json", "[]");
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& p, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before a child process opens it.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    struct Run {
        int status = -1;  // the exit status; -1 when killed or still running
        std::string error;
    };

    // Runs the tool in the scratch directory with standard input empty. A run still going after
    // a minute is killed and fails the test: for these inputs a hang is the fault.
    Run burn(const std::vector<std::string>& args) {
        // Standard error goes to a file and not a pipe: the parent only polls, and a child filling
        // a pipe nobody reads would block.
        const std::string error_file = (dir_ / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the order added. error_file is an absolute path, so the change of
        // directory does not affect it.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> text{VEILMARK_BURN_TOOL};
        text.insert(text.end(), args.begin(), args.end());
        // Filled only once text is complete, since growing that vector could move its strings and
        // leave these pointers dangling. The list must end with a null pointer.
        std::vector<char*> argv;
        for (std::string& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Run run;
        // posix_spawn returns the error number itself. There is no child to wait for here, and
        // status stays -1.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the tool";
            return run;
        }
        int status = 0;
        // waitpid gives 0 while the child runs; 600 waits of 0.1 s make the minute.
        for (int tick = 0; tick < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++tick)
            ::usleep(100'000);
        // If the loop has already reaped the child, this call returns -1 instead of 0, so only a
        // child still running is killed. The blocking wait after the kill keeps it from staying a
        // zombie.
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the tool was still running after a minute";
            return run;
        }
        // A child ended by a signal has no exit status, so -1 remains and the comparisons with 0
        // or 1 fail.
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        run.error = read(error_file);
        fs::remove(error_file);
        return run;
    }

    fs::path dir_;
};

// Covers other spellings of the path, and a symbolic link as either argument. The input is
// compared after each run, so damage is reported with the case that caused it.
TEST_F(BurnTool, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
    fs::create_symlink(dir_ / "in.png", dir_ / "link-to-in.png");
    fs::create_hard_link(dir_ / "in.png", dir_ / "hard-link-to-in.png");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case kCases[] = {
        {"in.png", "in.png"},         {"in.png", "./in.png"},
        {"./in.png", "in.png"},       {"in.png", "link-to-in.png"},
        {"link-to-in.png", "in.png"}, {"in.png", "hard-link-to-in.png"},
    };
    const std::string original = read(dir_ / "in.png");
    for (const Case& c : kCases) {
        const Run run = burn({c.in, "regions.json", c.out});
        EXPECT_EQ(run.status, 1) << c.in << " -> " << c.out;
        EXPECT_EQ(run.error,
                  "refusing to write over the input image: IN and OUT are the same file\n")
            << c.in << " -> " << c.out;
        EXPECT_EQ(read(dir_ / "in.png"), original) << c.in << " -> " << c.out;
        // Renaming a new file over the link would leave in.png intact, so the contents alone would
        // not reveal it.
        EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-in.png"));
    }
    // Another name in the same folder is written.
    const Run run = burn({"in.png", "regions.json", "out.png"});
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out.png"));
}

TEST_F(BurnTool, ARegionsFileThatIsNotASmallRegularFileIsAnError) {
    // A plain blocking open of this FIFO for reading would wait for a writer, which is what the
    // time limit in burn() would catch.
    ASSERT_EQ(::mkfifo((dir_ / "fifo-without-writer").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    {
        // The block closes the stream, so "[]" is on disk before the file is resized.
        std::ofstream over(dir_ / "over-4-mib.json");
        over << "[]";
    }
    // Growing the file pads it with zero bytes to 4194305, one byte over the limit, so the
    // boundary itself is tested.
    fs::resize_file(dir_ / "over-4-mib.json", (std::uint64_t{4} << 20) + 1);
    struct Case {
        const char* regions;
        const char* error;
    };
    const Case kCases[] = {
        {"/dev/zero", "regions file: not a regular file\n"},
        {"fifo-without-writer", "regions file: not a regular file\n"},
        {"folder", "regions file: not a regular file\n"},
        {"over-4-mib.json",
         "regions file: file is too large (4194305 bytes; the limit is 4194304 bytes)\n"},
        {"missing.json",
         "regions file: cannot open the file: No such file or directory (os error 2)\n"},
    };
    for (const Case& c : kCases) {
        const Run run = burn({"in.png", c.regions, "out.png"});
        EXPECT_EQ(run.status, 1) << c.regions;
        EXPECT_EQ(run.error, c.error) << c.regions;
        // The cases share one output name, so a file left by one would also fail those after it.
        EXPECT_FALSE(fs::exists(dir_ / "out.png")) << c.regions;
    }
}

// The input and the FIFO are different inodes, so the same-file check lets this through and the
// refusal comes from the write step, after the image has been burned and encoded.
TEST_F(BurnTool, AnOutputThatIsAFifoIsRefusedAndKept) {
    ASSERT_EQ(::mkfifo((dir_ / "out.png").c_str(), 0600), 0);
    const Run run = burn({"in.png", "regions.json", "out.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, "io error: refusing to replace \"out.png\": not a regular file\n");
    EXPECT_TRUE(fs::is_fifo(dir_ / "out.png"));
}

}  // namespace
}  // namespace veilmark

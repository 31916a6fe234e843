/*
 * Drives capture_screenshot with small shell scripts in place of real screenshot tools and checks
 * the result, the session, the window calls and the files left behind. The fixture builds a
 * private directory tree, points PATH at it and writes the scripts a row asks for; each script
 * logs its name before it does anything else. Every capture starts from a session that already
 * shows an image at revision 1. A success must replace that image as revision 2, and a failure
 * must leave it untouched.
 */
#include "app/commands/capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/image_input.h"
#include "app/commands/tests/fake_platform.h"
#include "core/redaction/atomic_write.h"
#include "core/redaction/exporter.h"

namespace veilmark::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePlatform;

// Fake tool bodies. The capture path is the tool's last argument, as with the real tools.
constexpr const char* kWrites =
    R"(for a; do last=$a; done; printf %s "$last" > "$seen"; cp "$fixture" "$last")";
// Ignores its arguments and prints the image, so the capture file is filled only if the caller
// sends the tool's standard output there.
constexpr const char* kWritesToStdout = R"(cat "$fixture")";
// A region in the form slurp prints, position then size, for grim to take.
constexpr const char* kSelects = "echo '10,10 20x20'";
// The three cancel scripts differ on purpose in spelling, letter case, exit status and whether
// they say anything.
constexpr const char* kCancelsSaying = "echo 'selection cancelled' >&2; exit 1";
constexpr const char* kCancelsLoudly = "echo 'Capture CANCELED by user' >&2; exit 2";
// Prints only blanks, which must count as saying nothing.
constexpr const char* kCancelsQuietly = "echo '  ' >&2; exit 1";
// The same exit status as the loud cancel, so only the message tells the two apart.
constexpr const char* kFails = "echo 'cannot open display' >&2; exit 2";
// The reason is the middle line, padded with spaces, between a warning and an empty line. The
// reader has to skip the blank end and trim the line it picks.
constexpr const char* kFailsAfterWarning =
    "printf 'warning: no compositor\\n  cannot open display  \\n\\n' >&2; exit 2";
// 1 + 200 * 2 bytes: a 300-byte cut falls inside the 150th "é".
constexpr const char* kFailsAtLength =
    R"(printf x >&2; i=0; while [ $i -lt 200 ]; do printf '\303\251' >&2; i=$((i+1)); done; exit 3)";
// Success by exit status alone, with no file written; the next script does the same but leaves a
// file of zero bytes.
constexpr const char* kWritesNothing = "exit 0";
constexpr const char* kWritesEmptyFile = R"(for a; do last=$a; done; : > "$last")";
// Ends by SIGTERM without a word, so there is neither an exit status nor a message to go by.
constexpr const char* kKillsItself = "kill -TERM $$";
constexpr const char* kWritesText = R"(for a; do last=$a; done; echo 'not an image' > "$last")";
// Far longer than both the tool limit and the time bound in the test that uses it.
constexpr const char* kHangs = "sleep 30";

constexpr const char* kNoToolText =
    "No screenshot tool found. Install one of: grim+slurp (Wayland), spectacle, "
    "gnome-screenshot, flameshot, maim, or scrot.";

// What the fake scripts use besides the shell's builtins; nothing else is on the test's PATH,
// so a screenshot tool installed on the machine is never found.
constexpr const char* kUtilities[] = {"sh", "cp", "cat", "sleep", "printf", "kill"};

// A script to install: `name` is the file name it gets on the PATH, and `body` is shell text that
// runs after the preamber written by install() and may use its $fixture and $seen.
struct FakeTool {
    const char* name;
    const char* body;
};

// A 3 by 2 image has 18 bytes, which run from 7 to 17 * 13 + 7 = 228 without a repeat or a wrap
// past 255, so swapped channels, pixels or rows would make a comparison fail.
RgbImage fixture_image() {
    RgbImage image(3, 2);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    return image;
}

// Differs from the fixture in size as well as colour, so the two cannot be confused.
RgbImage earlier_image() {
    RgbImage image(1, 1);
    image.pixels = {200, 100, 50};
    return image;
}

// Looks for an executable `name` in each part of a colon-separated list, in order. In "/a::/b" the
// parts are "/a", an empty one and "/b"; the empty one is skipped, since joining it leaves a bare
// name without a parent. After the last part `start` lies beyond the end of the string, which ends
// the loop.
std::optional<fs::path> find_on_path(const std::string& path_var, const std::string& name) {
    std::size_t start = 0;
    while (start <= path_var.size()) {
        std::size_t end = path_var.find(':', start);
        if (end == std::string::npos) end = path_var.size();
        const fs::path candidate = fs::path(path_var.substr(start, end - start)) / name;
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// "veilmark-capture-" and six letters or digits.
bool is_capture_dir_name(std::string_view name) {
    constexpr std::string_view kPrefix = "veilmark-capture-";
    // The exact length, 17 + 6 = 23, matters: all_of is true for an empty tail, so the prefix
    // alone would otherwise pass.
    if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 6) return false;
    return std::ranges::all_of(name.substr(kPrefix.size()), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Gives the whole file as bytes, or an empty string if it cannot be opened.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test its own tree: `bin` for the fake tools, `util` for links to the few real
// utilities, and `tmp` as the temporary directory in most tests. PATH belongs to the whole
// process, so these tests must not run on parallel threads of one process.
class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test programs that run side by side out of each
        // other's directories.
        root_ = fs::temp_directory_path() /
                ("veilmark-test-capture-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(root_);
        for (const char* d : {"bin", "util", "tmp"}) fs::create_directories(root_ / d);

        const char* path = std::getenv("PATH");
        // Copied now because the setenv below may invalidate the pointer from getenv. An empty
        // optional records that PATH was not set at all.
        saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
        const std::string search = saved_path_.value_or("/usr/bin:/bin");
        for (const char* utility : kUtilities) {
            auto found = find_on_path(search, utility);
            // A missing utility ends the setup before PATH is changed; the test body is then
            // skipped, but TearDown still runs.
            ASSERT_TRUE(found.has_value()) << utility;
            fs::create_symlink(*found, root_ / "util" / utility);
        }
        ::setenv("PATH", ((root_ / "bin").string() + ":" + (root_ / "util").string()).c_str(), 1);

        // PNG is lossless, so a captured image can be compared with fixture_image() byte for byte.
        auto png = export_image_bytes(fixture_image(), ImageFormat::Png, 1.0);
        ASSERT_TRUE(png.has_value());
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before a script copies it.
        std::ofstream(root_ / "fixture.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
    }

    // Puts PATH back as it was, unsetting it if it was unset, since later tests in the process
    // share it.
    void TearDown() override {
        if (saved_path_) {
            ::setenv("PATH", saved_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        fs::remove_all(root_);
    }

    // Replaces the installed fake tools. Each logs its name when it runs.
    void install(const std::vector<FakeTool>& tools) {
        // Dropping the whole directory keeps the tools of an earlier row from being found, and
        // removing the log and the seen file keeps that row's traces out of the next checks.
        fs::remove_all(root_ / "bin");
        fs::create_directories(root_ / "bin");
        fs::remove(log());
        fs::remove(seen());
        for (const FakeTool& tool : tools) {
            const fs::path script = root_ / "bin" / tool.name;
            // The name is logged before the body runs, so a tool that fails, hangs or kills itself
            // still shows up in ran(). Paths stand in single quotes, so root_ itself must not
            // contain one. The temporary stream is closed here, before the script can be started.
            std::ofstream(script) << "#!/bin/sh\n"
                                  << "fixture='" << (root_ / "fixture.png").string() << "'\n"
                                  << "seen='" << seen().string() << "'\n"
                                  << "printf '%s\\n' " << tool.name << " >> '" << log().string()
                                  << "'\n"
                                  << tool.body << "\n";
            // The owner needs the execute bit, or the script could not be run as a tool.
            fs::permissions(script, fs::perms::owner_all);
        }
    }

    // The tools that ran, in order.
    std::vector<std::string> ran() {
        // Without a log file the list stays empty, which is what a row expects when no tool ran.
        std::vector<std::string> names;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) names.push_back(line);
        return names;
    }

    fs::path log() const { return root_ / "ran.log"; }
    // Where the last writing tool was told to put the capture.
    fs::path seen() const { return root_ / "seen"; }
    fs::path tmp() const { return root_ / "tmp"; }

    // A session that already shows an image, loaded the way every image is.
    static void load_earlier(AppState& state) {
        // Needs a fresh AppState: the check below expects this to be the first load, with revision
        // 1.
        auto loaded = load_into_session(state, earlier_image(), "earlier.png", "earlier.png");
        ASSERT_TRUE(loaded.has_value());
        ASSERT_EQ(loaded->revision, 1u);
    }

    // Takes the session lock itself, so the caller must not hold it. The unchanged revision
    // matters as much as the pixels, because a scan compares revisions to notice a new image.
    static void expect_earlier_kept(AppState& state) {
        auto session = state.session.lock();
        EXPECT_EQ(session->revision, 1u);
        EXPECT_EQ(session->image, earlier_image());
        EXPECT_EQ(session->image_path, "earlier.png");
    }

    // The returned record and the session differ on the path: the record shows "(capture)", while
    // the session holds no path, and the earlier "earlier.png" must be gone. Revision 2 assumes
    // that load_earlier() ran first and that nothing else was loaded.
    static void expect_captured(AppState& state,
                                const std::expected<LoadedImage, std::string>& result) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->path, "(capture)");
        EXPECT_EQ(result->revision, 2u);
        EXPECT_EQ(result->width, 3u);
        EXPECT_EQ(result->height, 2u);
        EXPECT_TRUE(result->data_url.starts_with("data:image/png;base64,"));
        auto session = state.session.lock();
        EXPECT_EQ(session->revision, 2u);
        EXPECT_EQ(session->image, fixture_image());
        EXPECT_EQ(session->image_path, std::nullopt);
    }

    bool tmp_is_empty() const { return fs::is_empty(tmp()); }

    fs::path root_;
    std::optional<std::string> saved_path_;
};

// Compared as a whole, so an extra, missing or reordered window call fails too. Failed captures
// need the full sequence as well, or the window would stay hidden.
const std::vector<std::string> kWindowRoundTrip = {"hide", "show", "focus"};

// Covers which tool is chosen when several are installed and how its ending is judged. ran() shows
// the choice: with grim, slurp and scrot present only slurp and grim run, in that order, and grim
// without slurp is passed over without being started.
TEST_F(CaptureTest, RunsTheFirstInstalledToolAndReadsWhatItLeft) {
    struct Case {
        const char* what;
        std::vector<FakeTool> tools;
        std::vector<std::string> ran;
        std::optional<std::string> error;  // none: the fixture image is loaded
        bool error_is_prefix = false;
    };
    // Rows with two rival tools list the one that should lose first, except for grim, so the order
    // of installation cannot explain the choice.
    const Case kCases[] = {
        {"a tool writes the capture", {{"maim", kWrites}}, {"maim"}, std::nullopt},
        {"grim takes its region from slurp",
         {{"grim", kWrites}, {"slurp", kSelects}, {"scrot", kWrites}},
         {"slurp", "grim"},
         std::nullopt},
        {"grim without slurp falls through",
         {{"grim", kWrites}, {"scrot", kWrites}},
         {"scrot"},
         std::nullopt},
        {"spectacle before gnome-screenshot",
         {{"gnome-screenshot", kWrites}, {"spectacle", kWrites}},
         {"spectacle"},
         std::nullopt},
        {"flameshot's output goes to the file",
         {{"flameshot", kWritesToStdout}},
         {"flameshot"},
         std::nullopt},
        {"xfce4-screenshooter before maim",
         {{"maim", kWrites}, {"xfce4-screenshooter", kWrites}},
         {"xfce4-screenshooter"},
         std::nullopt},
        {"cancel said on exit 1", {{"maim", kCancelsSaying}}, {"maim"}, "CANCELLED"},
        {"cancel in capitals on exit 2", {{"maim", kCancelsLoudly}}, {"maim"}, "CANCELLED"},
        {"exit 1 saying nothing", {{"maim", kCancelsQuietly}}, {"maim"}, "CANCELLED"},
        {"a failing tool",
         {{"maim", kFails}},
         {"maim"},
         "Screenshot tool failed: cannot open display"},
        {"the last line that says something",
         {{"maim", kFailsAfterWarning}},
         {"maim"},
         "Screenshot tool failed: cannot open display"},
        {"a long reason cut between characters",
         {{"maim", kFailsAtLength}},
         {"maim"},
         [] {
             // 299 bytes: the "x" and 149 two-byte characters. The 150th would take bytes 300 and
             // 301, so a cut at 300 has to drop it whole and not leave half a character.
             std::string text = "Screenshot tool failed: x";
             for (int i = 0; i < 149; ++i) text += "\u00e9";
             return text;
         }()},
        {"exit 0 without a file", {{"maim", kWritesNothing}}, {"maim"}, "CANCELLED"},
        {"exit 0 with an empty file", {{"maim", kWritesEmptyFile}}, {"maim"}, "CANCELLED"},
        {"ended by a signal", {{"maim", kKillsItself}}, {"maim"}, "CANCELLED"},
        {"no tool", {}, {}, kNoToolText},
        {"not an image", {{"maim", kWritesText}}, {"maim"}, "Cannot read capture: ", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        install(c.tools);
        // A new state and platform for each row keep the revision numbers and recorded calls from
        // adding up.
        AppState state;
        load_earlier(state);
        FakePlatform fake;
        fake.env.vars["TMPDIR"] = tmp().string();

        auto result = capture_screenshot(state, fake.platform());

        EXPECT_EQ(fake.window.calls, kWindowRoundTrip);
        // The call above passes no options, so this fixes the default pause at 220 ms and shows
        // that it is asked for exactly once.
        EXPECT_EQ(fake.pause.pauses, std::vector<std::chrono::milliseconds>{220ms});
        EXPECT_EQ(ran(), c.ran);
        if (!c.error) {
            expect_captured(state, result);
        } else {
            ASSERT_FALSE(result.has_value());
            // What follows the prefix is the image reader's own wording, so the test only asks
            // that there is some.
            if (c.error_is_prefix) {
                EXPECT_TRUE(result.error().starts_with(*c.error)) << result.error();
                EXPECT_GT(result.error().size(), c.error->size());
            } else {
                EXPECT_EQ(result.error(), *c.error);
            }
            expect_earlier_kept(state);
        }
        // Holds for successes and failures alike: neither the capture file nor its directory may
        // stay behind.
        EXPECT_TRUE(tmp_is_empty());
    }
}

// What each tool does when the user presses Escape during the selection, and when it cannot
// work at all (here: no display), as the Debian packages' programs do on a virtual display. On
// a cancel slurp prints nothing on its output, so grim then refuses the empty region.
TEST_F(CaptureTest, EachToolsOwnCancelIsCancelledAndItsFailuresStayFailures) {
    struct Case {
        const char* what;
        std::vector<FakeTool> tools;
        std::string expected;
    };
    // Exit status alone cannot decide these rows: scrot ends with 1 both on Escape and without a
    // display, and flameshot's abort counts as a cancel with 0 and with 1. Nor can the last line:
    // for scrot the word about aborting comes on the first of two lines. A crash by SIGSEGV is a
    // failure named after the signal, unlike the silent SIGTERM in the test above. For
    // xfce4-screenshooter the reason is taken from standard output, and the closing "Try ...
    // --help" hint is passed over.
    const Case kCases[] = {
        {"scrot, Escape",
         {{"scrot",
           "printf 'scrot: Key was pressed, aborting shot\\nscrot: no image grabbed: Resource "
           "temporarily unavailable\\n' >&2; exit 1"}},
         "CANCELLED"},
        {"scrot, no display",
         {{"scrot",
           "echo \"scrot: Can't open X display. It *is* running, yeah? [NULL]\" >&2; exit 1"}},
         "Screenshot tool failed: scrot: Can't open X display. It *is* running, yeah? [NULL]"},
        {"maim, Escape",
         {{"maim",
           "printf 'Failed to detect a compositor, OpenGL hardware-acceleration disabled...\\n"
           "Selection was cancelled by keystroke or right-click.\\n' >&2; exit 1"}},
         "CANCELLED"},
        {"maim, no display",
         {{"maim",
           "printf 'Maim encountered an error:\\nError: Failed to open X display: :0\\n' >&2; "
           "exit 1"}},
         "Screenshot tool failed: Error: Failed to open X display: :0"},
        {"flameshot, Escape: nothing on its output",
         {{"flameshot", "echo 'flameshot: info: Screenshot aborted.' >&2; exit 0"}},
         "CANCELLED"},
        {"flameshot, Escape, ending with an error status",
         {{"flameshot", "echo 'flameshot: info: Screenshot aborted.' >&2; exit 1"}},
         "CANCELLED"},
        {"flameshot, no display: the toolkit aborts",
         {{"flameshot",
           "printf 'qt.qpa.xcb: could not connect to display \\nThis application failed to "
           "start because no Qt platform plugin could be initialized.\\n\\n' >&2; kill -ABRT $$"}},
         "Screenshot tool failed: This application failed to start because no Qt platform "
         "plugin could be initialized."},
        {"a crash that says nothing",
         {{"flameshot", "kill -SEGV $$"}},
         "Screenshot tool failed: Segmentation fault"},
        {"gnome-screenshot, Escape",
         {{"gnome-screenshot",
           "echo \"** Message: Unable to select area using GNOME Shell's builtin screenshot "
           "interface, resorting to fallback X11.\" >&2; exit 0"}},
         "CANCELLED"},
        {"gnome-screenshot, no display",
         {{"gnome-screenshot",
           "printf '\\n(gnome-screenshot:23018): Gtk-WARNING **: 05:52:05.504: cannot open "
           "display: \\n' >&2; exit 1"}},
         "Screenshot tool failed: (gnome-screenshot:23018): Gtk-WARNING **: 05:52:05.504: "
         "cannot open display:"},
        {"spectacle, Escape", {{"spectacle", "exit 0"}}, "CANCELLED"},
        {"xfce4-screenshooter, Escape", {{"xfce4-screenshooter", "exit 0"}}, "CANCELLED"},
        // It reports on its standard output, and closes with the option parser's hint.
        {"xfce4-screenshooter, no display",
         {{"xfce4-screenshooter",
           "printf 'xfce4-screenshooter: Cannot open display: \\nTry xfce4-screenshooter --help "
           "to see a full list of available command line options.\\n'; exit 1"}},
         "Screenshot tool failed: xfce4-screenshooter: Cannot open display:"},
        {"slurp, Escape",
         {{"slurp", "echo 'selection cancelled' >&2; exit 1"},
          {"grim", "echo 'invalid geometry' >&2; exit 1"}},
         "CANCELLED"},
        {"grim, no compositor",
         {{"slurp", "echo 'failed to create display' >&2; exit 1"},
          {"grim", "echo 'failed to create display' >&2; exit 1"}},
         "Screenshot tool failed: failed to create display"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        install(c.tools);
        AppState state;
        load_earlier(state);
        FakePlatform fake;
        fake.env.vars["TMPDIR"] = tmp().string();

        // The pause has its own checks elsewhere, so it is set to zero here.
        auto result = capture_screenshot(state, fake.platform(), {.pause = 0ms});

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(fake.window.calls, kWindowRoundTrip);
        expect_earlier_kept(state);
        EXPECT_TRUE(tmp_is_empty());
    }
}

// A tool that never returns must not keep the window hidden or leave its directory behind.
TEST_F(CaptureTest, HungToolIsStoppedAndTheWindowComesBack) {
    install({{"maim", kHangs}});
    AppState state;
    load_earlier(state);
    FakePlatform fake;
    fake.env.vars["TMPDIR"] = tmp().string();

    const auto start = std::chrono::steady_clock::now();
    auto result = capture_screenshot(state, fake.platform(), {.pause = 0ms, .tool_limit = 300ms});
    // The script sleeps for 30 seconds, so ending within 15 proves that it was not waited for, and
    // still leaves a slow machine ample time beyond the 300 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);

    ASSERT_FALSE(result.has_value());
    // The limit is reported in whole seconds, rounded up: 300 ms reads as 1, where cutting it off
    // would read as 0.
    EXPECT_EQ(result.error(), "The screenshot tool did not finish within 1 seconds");
    EXPECT_EQ(fake.window.calls, kWindowRoundTrip);
    EXPECT_EQ(fake.pause.pauses, std::vector<std::chrono::milliseconds>{0ms});
    expect_earlier_kept(state);
    EXPECT_TRUE(tmp_is_empty());
}

// The capture directory is made fresh inside the temporary directory the environment names and
// is gone afterwards; a directory that cannot be made stops the capture before the window moves.
TEST_F(CaptureTest, CaptureDirectoryFollowsTmpdir) {
    struct Case {
        const char* what;
        std::optional<std::string> tmpdir;  // none: unset
        const char* made;                   // directory made before the capture, or null
        std::string expected_parent;        // where the capture directory goes; empty: fails
        std::optional<std::string> error;
    };
    const std::string root = root_.string();
    // The first row would break if the path reached a shell unquoted, and "-rf" would break if it
    // were taken for an option. That row is also relative, yet the tool must be given an absolute
    // path. An unset and an empty variable both lead to /tmp. The last two rows fail with the
    // system's own error text, for a missing directory and for a file used as one.
    const Case kCases[] = {
        {"quote, space and dollar", root + "/it's a $dir", "it's a $dir", root + "/it's a $dir",
         std::nullopt},
        {"a name like an option", "-rf", "-rf", root + "/-rf", std::nullopt},
        {"unset", std::nullopt, nullptr, "/tmp", std::nullopt},
        {"empty", "", nullptr, "/tmp", std::nullopt},
        {"missing", root + "/missing", nullptr, "", os_error_text(ENOENT)},
        {"a file", root + "/fixture.png", nullptr, "", os_error_text(ENOTDIR)},
    };
    // Kept so that the working directory, which the whole process shares, can be restored after
    // each capture.
    const fs::path cwd = fs::current_path();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        install({{"scrot", kWrites}});
        if (c.made) fs::create_directories(root_ / c.made);
        AppState state;
        load_earlier(state);
        FakePlatform fake;
        if (c.tmpdir) fake.env.vars["TMPDIR"] = *c.tmpdir;

        // A relative value counts from the working directory.
        fs::current_path(root_);
        auto result = capture_screenshot(state, fake.platform());
        // Restored before any check can leave the test, since TearDown removes root_.
        fs::current_path(cwd);

        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_TRUE(fake.window.calls.empty());
            EXPECT_TRUE(fake.pause.pauses.empty());
            EXPECT_TRUE(ran().empty());
            expect_earlier_kept(state);
            // The checks below read the path a tool recorded, and here no tool has run.
            continue;
        }
        expect_captured(state, result);
        EXPECT_EQ(fake.window.calls, kWindowRoundTrip);
        // The path exactly as the tool received it, in the form
        // <parent>/veilmark-capture-XXXXXX/capture.png, so two steps up lead to the temporary
        // directory.
        const fs::path capture = read(seen());
        EXPECT_EQ(capture.filename(), "capture.png");
        EXPECT_EQ(capture.parent_path().parent_path(), c.expected_parent);
        EXPECT_TRUE(is_capture_dir_name(capture.parent_path().filename().string())) << capture;
        EXPECT_FALSE(fs::exists(capture.parent_path()));
        // Only a directory made for the row can be checked for leftovers; /tmp is shared with
        // other programs.
        if (c.made) {
            EXPECT_TRUE(fs::is_empty(root_ / c.made));
        }
    }
}

}  // namespace
}  // namespace veilmark::app

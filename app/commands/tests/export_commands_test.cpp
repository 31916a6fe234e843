// Preview, the export snapshot's life, the same-file guard, the clipboard copy, presets,
// relabelling, the session mapping, and outputs that are not regular files.

#include "app/commands/export_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/commands/tests/command_fixtures.h"
#include "base/os_error.h"

namespace veilmark::app::testing {
namespace {

// Runs the preview, export, clipboard, preset, session and text-writing commands against real
// files in scratch directories and a fake clipboard. The usual path is to open an image, which
// yields a revision, pass that revision to prepare_export, which yields a snapshot id, and pass
// the id to export_image, copy_redacted or finish_export; prepare() covers the first two steps.
// The first image loaded into a fresh harness has revision 1, and many tests rely on that literal.
// Cases that depend on earlier state get their own harness, and where files matter their own
// directory.
Json solid_region(double x, double y, double w, double h) {
    return {{"id", "manual-1"},
            {"x", x},
            {"y", y},
            {"w", w},
            {"h", h},
            {"style", {{"kind", "solid"}, {"fill", "white"}}},
            {"is_protected", false}};
}

// Opens a patterned image from `dir` and prepares an export of it; answers the snapshot id.
std::string prepare(CommandHarness& h, const ScratchDir& dir, const std::string& name = "src.png") {
    const std::uint64_t revision = h.open(dir.file(name));
    // With an empty region list nothing is burned in, so the snapshot shows the image as it was
    // opened.
    return h.ok("prepare_export", {{"revision", revision}, {"regions", Json::array()}})["id"];
}

// The format is independent of the extension in `out`, and no check here makes them agree;
// FormatAloneChoosesJpeg depends on that.
Json export_args(const std::string& id, const std::string& out, const char* format = "png") {
    return {{"snapshotId", id}, {"format", format}, {"quality", 0.9}, {"outPath", out}};
}

TEST(PreviewExport, StaleRevisionAndMissingImage) {
    struct Case {
        const char* command;
        std::uint64_t revision;
        const char* error;
    };
    // No image is loaded in any case, yet revision 4 answers "Image changed". A fresh state
    // therefore stands at revision 0, and the revision is compared before the image is looked for.
    const Case kCases[] = {
        {"burn_preview", 0, "No image loaded"},
        {"burn_preview", 4, "Image changed"},
        {"prepare_export", 0, "No image loaded"},
        {"prepare_export", 4, "Image changed — review it before exporting"},
    };
    for (const Case& c : kCases) {
        CommandHarness h;
        EXPECT_EQ(h.error(c.command, {{"revision", c.revision}, {"regions", Json::array()}}),
                  c.error);
    }
}

TEST(PreviewExport, PreviewBurnsWithoutTouchingTheSnapshot) {
    CommandHarness h;
    ScratchDir dir;
    const std::string id = prepare(h, dir);
    const Json plain = h.ok("burn_preview", {{"revision", 1}, {"regions", Json::array()}});
    // The region covers columns and rows 1 to 3, well inside the 8 by 6 image, so the burned
    // preview has to differ from the plain one.
    const Json burned = h.ok(
        "burn_preview", {{"revision", 1}, {"regions", Json::array({solid_region(1, 1, 3, 3)})}});
    EXPECT_NE(plain, burned);
    // Two previews have run since prepare(), and the snapshot is still the one it made.
    EXPECT_EQ(h.state.session.lock()->export_snapshot->id, id);
    // Preparing again without regions gives the same data URL as the plain preview, so the burn
    // worked on a copy and left the loaded image unchanged.
    EXPECT_EQ(h.ok("prepare_export", {{"revision", 1}, {"regions", Json::array()}})["data_url"],
              plain);
}

TEST(ExportSnapshot, ReplacedExpiredAndFinishedTwice) {
    CommandHarness h;
    ScratchDir dir;
    const std::string first = prepare(h, dir);
    EXPECT_TRUE(h.ok("export_image", export_args(first, dir.file("out1.png"))).is_null());
    // Exporting does not use the snapshot up, and the file written a moment ago may be replaced
    // because it is not the source.
    EXPECT_TRUE(h.ok("export_image", export_args(first, dir.file("out1.png"))).is_null());

    const std::string second =
        h.ok("prepare_export", {{"revision", 1}, {"regions", Json::array()}})["id"];
    // The revision and regions are unchanged, but each preparation makes a new id and retires the
    // previous one.
    EXPECT_NE(first, second);
    EXPECT_EQ(h.error("export_image", export_args(first, dir.file("out2.png"))), "Export expired");
    EXPECT_EQ(h.error("copy_redacted", {{"snapshotId", first}}), "Export expired");
    // Finishing the replaced snapshot leaves the newer one in place.
    h.ok("finish_export", {{"snapshotId", first}});
    h.ok("export_image", export_args(second, dir.file("out2.png")));
    h.ok("finish_export", {{"snapshotId", second}});
    // Finishing twice is harmless, while exporting after the finish is refused.
    EXPECT_TRUE(h.ok("finish_export", {{"snapshotId", second}}).is_null());
    EXPECT_EQ(h.error("export_image", export_args(second, dir.file("out3.png"))), "Export expired");
    // The id is compared as text, not parsed.
    const std::string third =
        h.ok("prepare_export", {{"revision", 1}, {"regions", Json::array()}})["id"];
    // This relies on the id containing a lower-case letter; otherwise the upper-case copy would
    // equal the original and the copy would succeed.
    std::string upper = third;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(h.error("copy_redacted", {{"snapshotId", upper}}), "Export expired");
}

TEST(ExportImage, FormatAloneChoosesJpeg) {
    struct Case {
        const char* format;
        const char* name;
        bool jpeg;
    };
    // The file names contradict the format on purpose: "jpeg" into a.png must give JPEG bytes, and
    // "JPEG" into c.jpg must give PNG. Only the two lower-case spellings select JPEG, and anything
    // else, even an empty format, falls back to PNG without an error.
    const Case kCases[] = {
        {"jpeg", "a.png", true}, {"jpg", "b.png", true},   {"JPEG", "c.jpg", false},
        {"JPG", "d.jpg", false}, {"png", "e.jpeg", false}, {"", "f.jpg", false},
    };
    CommandHarness h;
    ScratchDir dir;
    const std::string id = prepare(h, dir);
    for (const Case& c : kCases) {
        h.ok("export_image", export_args(id, dir.file(c.name), c.format));
        const auto bytes = read_bytes(dir.file(c.name));
        // Guards the indexing of the first two bytes below.
        ASSERT_GE(bytes.size(), 2u) << c.name;
        // JPEG data begins with FF D8 and PNG data with 89 and the letter P. Checking both for
        // each case also catches output that is neither.
        EXPECT_EQ(bytes[0] == 0xFF && bytes[1] == 0xD8, c.jpeg) << c.format;
        EXPECT_EQ(bytes[0] == 0x89 && bytes[1] == 'P', !c.jpeg) << c.format;
    }
}

TEST(ExportImage, WritesOwnerOnlyFilesAndCreatesDirectories) {
    CommandHarness h;
    ScratchDir dir;
    const std::string id = prepare(h, dir);
    // Neither "new" nor "deeper" exists yet, so the export has to create both.
    const std::string out = dir.file("new/deeper/out.png");
    h.ok("export_image", export_args(id, out));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ExportImage, NeverReplacesTheSourceFile) {
    struct Case {
        const char* name;
        // The output path, built from the scratch directory D and the source's name.
        std::function<std::string(const ScratchDir&)> out;
        bool refused;
    };
    // The paths come from functions because each case has its own directory, which exists only
    // inside the loop. The first five rows are other spellings of one path. The links have names
    // of their own, and a hard link can be recognised only by file identity, since resolving its
    // name does not lead to src.png.
    const Case kCases[] = {
        {"same path", [](const ScratchDir& d) { return d.file("src.png"); }, true},
        {"doubled slash", [](const ScratchDir& d) { return d.path().string() + "//src.png"; },
         true},
        {"trailing slash", [](const ScratchDir& d) { return d.file("src.png") + "/"; }, true},
        {"dot piece", [](const ScratchDir& d) { return d.path().string() + "/./src.png"; }, true},
        {"dot-dot through a folder",
         [](const ScratchDir& d) { return d.path().string() + "/sub/../src.png"; }, true},
        {"symbolic link to the source", [](const ScratchDir& d) { return d.file("link.png"); },
         true},
        {"hard link to the source", [](const ScratchDir& d) { return d.file("hard.png"); }, true},
        {"another existing file", [](const ScratchDir& d) { return d.file("other.png"); }, false},
        {"a new file", [](const ScratchDir& d) { return d.file("fresh.png"); }, false},
    };
    for (const Case& c : kCases) {
        CommandHarness h;
        ScratchDir dir;
        // The folder must exist, or the system could not resolve "sub/../src.png" to the source.
        std::filesystem::create_directory(dir.path() / "sub");
        const std::string id = prepare(h, dir);
        const auto original = read_bytes(dir.file("src.png"));
        // The links come after prepare(), which writes src.png; a hard link cannot be made to a
        // file that does not exist.
        std::filesystem::create_symlink(dir.file("src.png"), dir.file("link.png"));
        std::filesystem::create_hard_link(dir.file("src.png"), dir.file("hard.png"));
        write_png(dir.file("other.png"), patterned_image(2, 2));

        // The raw call is used because the expected outcome changes from case to case.
        CommandAnswer a = h.call("export_image", export_args(id, c.out(dir)));
        if (c.refused) {
            // Ends the test here if the export went through, since the next line reads an error
            // that would not exist.
            ASSERT_FALSE(a.result.has_value()) << c.name;
            EXPECT_EQ(a.result.error(), "Refusing to overwrite the source file") << c.name;
        } else {
            EXPECT_TRUE(a.result.has_value()) << c.name;
        }
        // Checked for the allowed cases too, so an export beside the source must also leave it
        // intact.
        EXPECT_EQ(read_bytes(dir.file("src.png")), original) << c.name;
    }
}

TEST(ExportImage, DeletedSourceLetsAnExistingOutputBeReplaced) {
    CommandHarness h;
    ScratchDir dir;
    const std::string id = prepare(h, dir);
    // The export works from the snapshot, so losing the source file does no harm, and no source
    // remains for the output to collide with.
    std::filesystem::remove(dir.file("src.png"));
    write_png(dir.file("out.png"), patterned_image(2, 2));
    EXPECT_TRUE(h.ok("export_image", export_args(id, dir.file("out.png"))).is_null());
}

TEST(ExportImage, PastedImageMayBeWrittenAnywhere) {
    CommandHarness h;
    ScratchDir dir;
    // One opaque pixel in RGBA order. A pasted image has no file behind it, so the same-file guard
    // has nothing to protect.
    h.fakes.clipboard.shared->image = ClipboardImage{1, 1, {9, 9, 9, 255}};
    h.ok("paste_image");
    const std::string id =
        h.ok("prepare_export", {{"revision", 1}, {"regions", Json::array()}})["id"];
    // The target exists beforehand, so this covers replacing a file and not just creating one.
    write_png(dir.file("existing.png"), patterned_image(2, 2));
    EXPECT_TRUE(h.ok("export_image", export_args(id, dir.file("existing.png"))).is_null());
}

TEST(SamePath, ComparesComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The comparison is on text alone. Repeated slashes, a trailing slash and a "." inside the
    // path are ignored, but a leading "." counts, ".." is not resolved and letter case matters.
    // Thus "/a/../b" is not "/b", and same_path by itself would not recognise the dot-dot row of
    // NeverReplacesTheSourceFile.
    const Case kCases[] = {
        {"/a/b", "/a//b", true}, {"/a/b", "/a/./b", true}, {"/a/b", "/a/b/", true},
        {"a/b", "./a/b", false}, {"/a/../b", "/b", false}, {"./a", "./a", true},
        {"a/./b", "a/b", true},  {"/", "//", true},        {"a", "/a", false},
        {"/a/b", "/a/B", false},
    };
    for (const Case& c : kCases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(CopyRedacted, OffersOpaqueRgbaAndReconnectsAfterAFailure) {
    CommandHarness h;
    ScratchDir dir;
    const std::string id = prepare(h, dir);
    // A reference, so that the errors set below reach the fake that the commands use.
    auto& clip = h.fakes.clipboard;

    clip.open_error = "Unknown error while interacting with the clipboard: no display";
    EXPECT_EQ(h.error("copy_redacted", {{"snapshotId", id}}),
              "Unknown error while interacting with the clipboard: no display");
    clip.open_error.reset();

    EXPECT_TRUE(h.ok("copy_redacted", {{"snapshotId", id}}).is_null());
    // The failed attempt above is not counted, and it left the snapshot available for this copy.
    EXPECT_EQ(clip.opens, 1);
    EXPECT_EQ(clip.shared->offered.width, 8u);
    // The 8 by 6 image needs four bytes a pixel, 192 in all. The assertion also guards the index
    // below.
    ASSERT_EQ(clip.shared->offered.rgba.size(), 8u * 6 * 4);
    // Byte 3 is the alpha of the first pixel.
    EXPECT_EQ(clip.shared->offered.rgba[3], 255);
    // The connection is kept for the next copy.
    h.ok("copy_redacted", {{"snapshotId", id}});
    EXPECT_EQ(clip.opens, 1);

    // An offer that failed drops the connection, so the next copy connects afresh.
    clip.shared->offer_error =
        "The native clipboard is not accessible due to being held by another party.";
    EXPECT_EQ(h.error("copy_redacted", {{"snapshotId", id}}), *clip.shared->offer_error);
    clip.shared->offer_error.reset();
    h.ok("copy_redacted", {{"snapshotId", id}});
    EXPECT_EQ(clip.opens, 2);
}

TEST(ChromeScrub, PresetsScaleWithWidthAndMayReachBelowTheImage) {
    struct Case {
        std::uint32_t w, h;
        double top_panel_h, taskbar_y, taskbar_h;
    };
    // The sizes double once the width reaches 2560. The taskbar starts at the image height less
    // its own height, 400 - 80 = 320 and 400 - 160 = 240, but not above the top edge: 100 - 160
    // gives 0, so that preset reaches 60 pixels below the image.
    const Case kCases[] = {
        {2559, 400, 32, 320, 80},
        {2560, 400, 64, 240, 160},
        {3000, 100, 64, 0, 160},
    };
    for (const Case& c : kCases) {
        CommandHarness h;
        ScratchDir dir;
        h.open(dir.file("a.png"), c.w, c.h);
        const Json presets = h.ok("chrome_scrub_presets");
        ASSERT_EQ(presets.size(), 4u);
        // Compared as text, so key order and number form count. The width is converted to double
        // because a whole number would print without its decimal part.
        EXPECT_EQ(presets[0].dump(), Json({{"id", "topPanel"},
                                           {"title", "Top Panel"},
                                           {"x", 0.0},
                                           {"y", 0.0},
                                           {"w", double(c.w)},
                                           {"h", c.top_panel_h}})
                                         .dump());
        EXPECT_EQ(presets[1]["y"], c.taskbar_y) << c.w;
        EXPECT_EQ(presets[1]["h"], c.taskbar_h) << c.w;
        EXPECT_EQ(presets[2]["id"], "browserBar");
        EXPECT_EQ(presets[3]["title"], "Title Bar");
    }
    CommandHarness none;
    EXPECT_EQ(none.error("chrome_scrub_presets"), "No image loaded");
}

TEST(SessionMapping, RelabelCsvAndClear) {
    CommandHarness h;
    EXPECT_EQ(h.ok("session_csv"), "label,category,value\n");
    // Categories match by exact case, so "Email" is refused where "email" is accepted. The refusal
    // uses up no number, as the next label is still EMAIL-1.
    EXPECT_EQ(h.error("relabel", {{"value", "x@y.org"}, {"category", "Email"}}),
              "unknown category");
    EXPECT_EQ(h.ok("relabel", {{"value", "x@y.org"}, {"category", "email"}}), "[EMAIL-1]");
    // A value already known in its category keeps its label instead of taking the next number.
    EXPECT_EQ(h.ok("relabel", {{"value", "x@y.org"}, {"category", "email"}}), "[EMAIL-1]");
    // The comma and quotes force CSV quoting: the field is wrapped in quotes and each inner quote
    // is doubled. Numbers run separately for each category, so this second entry is PW-1.
    h.ok("relabel", {{"value", "a,\"b\""}, {"category", "passwordInContext"}});
    EXPECT_EQ(h.ok("session_csv"),
              "label,category,value\n[EMAIL-1],email,x@y.org\n[PW-1],passwordInContext,\"a,"
              "\"\"b\"\"\"\n");
    h.ok("session_clear");
    EXPECT_EQ(h.ok("session_csv"), "label,category,value\n");
    EXPECT_EQ(h.ok("relabel", {{"value", "z@y.org"}, {"category", "email"}}), "[EMAIL-1]");
}

TEST(WriteTextFile, CreatesDirectoriesAndAnswersBareIoErrors) {
    CommandHarness h;
    ScratchDir dir;
    EXPECT_TRUE(
        h.ok("write_text_file", {{"path", dir.file("a/b/map.csv")}, {"contents", ""}}).is_null());
    EXPECT_TRUE(read_bytes(dir.file("a/b/map.csv")).empty());
    // A regular file stands where the next path needs a directory, so the write must fail.
    write_png(dir.file("plain"), patterned_image(1, 1));
    const std::string error =
        h.error("write_text_file", {{"path", dir.file("plain/under.csv")}, {"contents", "x"}});
    EXPECT_FALSE(error.empty());
    // The "io error" prefix belongs to export_image; this command gives the system's text alone.
    EXPECT_FALSE(error.starts_with("io error")) << error;
}

// A directory in which this process cannot create a file, and the error number creation gives
// there. Permission bits do not stop root, whom the kernel's own /sys still refuses.
std::optional<std::pair<std::string, int>> unwritable_directory(const ScratchDir& dir) {
    std::string locked = "/sys";
    // For other users a directory of mode 0555 is enough: it can be listed and entered but not
    // written to.
    if (::geteuid() != 0) {
        locked = dir.file("locked");
        ::mkdir(locked.c_str(), 0555);
    }
    const std::string probe = locked + "/.veilmark-probe";
    // The probe really tries to create a file instead of judging by the mode. O_EXCL means that
    // success is a new file made here, which may then be removed.
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        // Creation worked after all, so the caller leaves this target out.
        return std::nullopt;
    }
    // The number comes from the failed open and not from a constant, because the two directories
    // may refuse for different reasons.
    return std::pair{locked, errno};
}

// A failed write is the system's text with its number; the temporary file beside the target,
// which the user never chose, is not named.
TEST(WriteCommands, AFailedWriteGivesTheSystemsTextWithItsNumber) {
    CommandHarness h;
    ScratchDir dir;
    const std::string id = prepare(h, dir);
    write_png(dir.file("plain"), patterned_image(1, 1));
    struct Target {
        const char* what;
        std::string path;
        int code;
    };
    // A path below the regular file "plain" fails with ENOTDIR for any user, so this target is
    // always present.
    std::vector<Target> targets = {
        {"a file used as a directory", dir.file("plain/sub/out.png"), ENOTDIR},
    };
    if (const auto unwritable = unwritable_directory(dir)) {
        targets.push_back({"a directory that refuses new files", unwritable->first + "/out.png",
                           unwritable->second});
    }
    for (const Target& t : targets) {
        SCOPED_TRACE(t.what);
        // A failed export keeps the snapshot, so the same id serves the next target.
        EXPECT_EQ(h.error("export_image", export_args(id, t.path)),
                  "io error: " + os_error_text(t.code));
        EXPECT_EQ(h.error("write_text_file", {{"path", t.path}, {"contents", "x"}}),
                  os_error_text(t.code));
        // Nothing may be left at the target. A path below a regular file counts as not existing
        // here and does not throw.
        EXPECT_FALSE(std::filesystem::exists(t.path));
    }
}

// Both commands write through the atomic writer, which never opens the target; the FIFO's read
// end is held open without blocking so that a writer that did open it could not hang the test,
// and so that anything written into it shows.
TEST(WriteCommands, AFifoAtTheOutputPathIsRefusedAndKept) {
    CommandHarness h;
    ScratchDir dir;
    const std::string id = prepare(h, dir);
    struct Case {
        const char* command;
        Json args;
        const char* prefix;
    };
    const std::string fifo = dir.file("out.fifo");
    // The refusal text is the same for both commands apart from the prefix that export_image adds.
    const Case kCases[] = {
        {"export_image", export_args(id, fifo), "io error: "},
        {"write_text_file", {{"path", fifo}, {"contents", "label,category,value\n"}}, ""},
    };
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(read_end, 0);
    for (const Case& c : kCases) {
        EXPECT_EQ(h.error(c.command, c.args), std::string(c.prefix) + "refusing to replace \"" +
                                                  fifo + "\": not a regular file")
            << c.command;
        struct stat st {};
        // Renaming a new file over the FIFO would leave a regular file at this path, which the
        // type check below would show.
        ASSERT_EQ(::stat(fifo.c_str(), &st), 0) << c.command;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.command;
        char byte = 0;
        // An empty FIFO gives 0 when no writer is connected and -1 when one is, so a result of 1
        // would mean that a byte had been written into it.
        EXPECT_LE(::read(read_end, &byte, 1), 0) << c.command;
    }
    ::close(read_end);
}

}  // namespace
}  // namespace veilmark::app::testing

// The protocol as the page sees it: names, argument refusals, answer shapes and the small
// listing commands.

#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include "app/commands/tests/command_fixtures.h"

namespace veilmark::app::testing {
namespace {

// Sends command names and JSON arguments through the dispatcher and compares the answers with
// exact texts, counts and JSON dumps. All tests but the pending-open one use a CommandHarness:
// ok() and error() first require the name to be handled and then insist on a value or an error
// text, while the raw call() serves names that should stay unhandled. The state lives in the
// harness, so a new harness is a fresh process, and repeated calls on one state show what an
// earlier call left behind.
TEST(Dispatcher, NamesMatchExactlyOrAreLeftUnhandled) {
    CommandHarness h;
    // Several of these differ from a real name only by letter case, a space, a newline or a
    // missing final letter, so a lookup that trimmed, folded case or matched prefixes would fail
    // here.
    for (const char* name : {"Analyze", "analyze ", " profiles", "", "PROFILES", "unknown",
                             "open_image\n", "profile"}) {
        CommandAnswer a = h.call(name);
        EXPECT_FALSE(a.handled) << '"' << name << '"';
    }
    // The count is pinned, so adding or removing a command means changing this number too.
    EXPECT_EQ(command_names().size(), 20u);
    for (std::string_view name : command_names()) {
        // The bounds are the shortest and longest names in use: "analyze" has 7 characters and
        // "detectors_for_profile" has 21. A name outside them needs wider bounds.
        EXPECT_TRUE(name.size() >= 7 && name.size() <= 21) << name;
    }
}

TEST(Dispatcher, ArgumentRefusalsNameKeyAndCommandAndStopBeforeTheBody) {
    struct Case {
        const char* command;
        // Kept as text and parsed in the loop, so that 3.0 arrives as a floating point number and
        // is refused although its value is whole.
        const char* args;
        const char* error;
    };
    // No case has an image loaded, so a body that ran with revision 0 would answer "No image
    // loaded" instead. Getting the argument error shows that decoding comes first.
    const Case kCases[] = {
        {"analyze", R"({})",
         R"(Invalid argument "revision" of command "analyze": missing required key revision)"},
        {"analyze", R"({"revision": 3.0, "profileId": "x", "allowlist": []})",
         R"(Invalid argument "revision" of command "analyze": invalid type: floating point number, expected a non-negative integer)"},
        {"analyze", R"({"revision": -1, "profileId": "x", "allowlist": []})",
         R"(Invalid argument "revision" of command "analyze": invalid value: negative integer, expected a non-negative integer)"},
        // Only the first failing argument is reported.
        {"analyze", R"({"revision": "1"})",
         R"(Invalid argument "revision" of command "analyze": invalid type: string, expected a non-negative integer)"},
        {"analyze", R"({"revision": 0, "profileId": "x", "allowlist": ["a", 1]})",
         R"(Invalid argument "allowlist" of command "analyze": invalid type: integer, expected a string)"},
        {"open_image", R"([])",
         R"(Invalid argument "path" of command "open_image": missing required key path)"},
        {"open_image", R"(null)",
         R"(Invalid argument "path" of command "open_image": missing required key path)"},
        {"open_image", R"({"Path": "a.png"})",
         R"(Invalid argument "path" of command "open_image": missing required key path)"},
        {"export_image", R"({"snapshotId": "s", "quality": 1, "outPath": "o.png"})",
         R"(Invalid argument "format" of command "export_image": missing required key format)"},
        {"burn_preview", R"({"revision": 0, "regions": ["x"]})",
         R"(Invalid argument "regions" of command "burn_preview": invalid type: string, expected struct RegionDto)"},
        {"prepare_export",
         R"({"revision": 0, "regions": [{"id": "a", "x": 1, "y": 1, "w": 1, "h": 1, "style": {"kind": "solid", "fill": "black"}}]})",
         "Invalid argument \"regions\" of command \"prepare_export\": missing field "
         "`is_protected`"},
        {"set_tray_labels", R"({"labels": {"capture": 1}})",
         R"(Invalid argument "labels" of command "set_tray_labels": invalid type: integer, expected a string)"},
        {"write_text_file", R"({"path": "p"})",
         R"(Invalid argument "contents" of command "write_text_file": missing required key contents)"},
    };
    for (const Case& c : kCases) {
        CommandHarness h;
        EXPECT_EQ(h.error(c.command, Json::parse(c.args)), c.error) << c.command << " " << c.args;
    }
}

TEST(Dispatcher, ExtraKeysAreIgnoredAndIntegerQualityIsANumber) {
    CommandHarness h;
    EXPECT_EQ(h.ok("profiles", {{"unused", true}}).size(), 3u);
    // No snapshot has the id "none", so reaching "Export expired" proves that the integer quality
    // and the extra key both passed argument decoding.
    EXPECT_EQ(h.error("export_image", {{"snapshotId", "none"},
                                       {"format", "png"},
                                       {"quality", 1},
                                       {"outPath", "x.png"},
                                       {"extra", 1}}),
              "Export expired");
}

TEST(Dispatcher, AnswersWithoutAValueAreNull) {
    CommandHarness h;
    // The harness builds its state without a pending path, which is why take_pending_open has
    // nothing to hand out.
    for (const char* name : {"session_clear", "take_pending_open"}) {
        EXPECT_TRUE(h.ok(name).is_null()) << name;
    }
    // Finishing a snapshot that does not exist is a success, not an error.
    EXPECT_TRUE(h.ok("finish_export", {{"snapshotId", "x"}}).is_null());
    EXPECT_TRUE(h.ok("set_tray_labels", {{"labels", Json::object()}}).is_null());
    EXPECT_EQ(h.ok("ocr_ready"), Json(false));
}

TEST(Dispatcher, ProfilesInTableOrderWithFieldsInRecordOrder) {
    CommandHarness h;
    // The dumped text is compared rather than the parsed value, so the order of the keys inside
    // each record counts as well as the order of the profiles.
    EXPECT_EQ(h.ok("profiles").dump(),
              R"([{"id":"pentest-report","name":"Pentest Report","suggest_chrome_scrub":false},)"
              R"({"id":"client-demo","name":"Client Demo","suggest_chrome_scrub":false},)"
              R"({"id":"public-blog","name":"Public / Blog","suggest_chrome_scrub":true}])");
}

TEST(Dispatcher, DetectorListsAreInByteOrder) {
    CommandHarness h;
    const Json all = h.ok("all_detector_ids");
    EXPECT_EQ(all.dump(),
              R"(["apiKey","authHeader","awsAccessKey","awsSecretKey","connectionString",)"
              R"("creditCard","email","githubToken","googleAPIKey","hashBlob","hostname","iban",)"
              R"("ipv4","ipv6","jwt","macAddress","macHomePath","passwordInContext","phoneE164",)"
              R"("privateKey","sensitiveURLParam","slackToken","stripeKey","uncPath","uuid",)"
              R"("windowsProfilePath","windowsSID"])");

    const Json pentest = h.ok("detectors_for_profile", {{"profileId", "pentest-report"}});
    // Two fewer than the 27 ids in the full list above.
    EXPECT_EQ(pentest.size(), 25u);
    // An id that matches no profile, whether by case, by being empty or by being unknown, gets the
    // pentest-report list instead of an error.
    for (const char* id : {"PENTEST-REPORT", "", "no-such-profile"}) {
        EXPECT_EQ(h.ok("detectors_for_profile", {{"profileId", id}}), pentest) << id;
    }
    EXPECT_EQ(h.ok("detectors_for_profile", {{"profileId", "client-demo"}}).size(), 17u);
    // Arrays compare element by element, so this checks the order as well as the members.
    EXPECT_EQ(h.ok("detectors_for_profile", {{"profileId", "public-blog"}}), all);
}

TEST(Dispatcher, PendingOpenIsHandedOutOnce) {
    // Built by hand because the harness always starts with no pending path.
    FakePlatform fakes;
    AppState state(std::string("/tmp/shot.png"));
    EXPECT_EQ(*dispatch_command(state, fakes.platform(), "take_pending_open", {}).result,
              Json("/tmp/shot.png"));
    // The first call emptied the slot, so the same state now answers null.
    EXPECT_TRUE(
        dispatch_command(state, fakes.platform(), "take_pending_open", {}).result->is_null());
}

// Keeps each text in call order, so a test can tell an item that was never set (no entries) from
// one set to an empty label (one empty entry).
class RecordingItem final : public TrayMenuItem {
  public:
    std::vector<std::string> texts;
    void set_text(const std::string& text) override { texts.push_back(text); }
};

TEST(Dispatcher, TrayLabelsChangeOnlyTheNamedItems) {
    CommandHarness h;
    // Ownership is shared with the tray list, so the recordings can be read here after the
    // commands have run.
    std::vector<std::shared_ptr<RecordingItem>> items;
    {
        // The lock ends with this block and is not held while the commands below run.
        auto tray = h.state.tray_items.lock();
        for (const char* id : {"capture", "paste", "open", "show", "quit"}) {
            items.push_back(std::make_shared<RecordingItem>());
            tray->push_back(TrayItem{id, items.back()});
        }
    }
    // The id "nope" belongs to no item and is passed over without failing the call.
    h.ok("set_tray_labels", {{"labels", {{"capture", "Bereich aufnehmen"}, {"nope", "x"}}}});
    // The second call leaves out "capture", whose item must still hold just its one earlier text.
    // An empty label is applied, not skipped.
    h.ok("set_tray_labels", {{"labels", {{"quit", ""}}}});
    EXPECT_EQ(items[0]->texts, std::vector<std::string>{"Bereich aufnehmen"});
    EXPECT_TRUE(items[1]->texts.empty());
    EXPECT_EQ(items[4]->texts, std::vector<std::string>{""});
}

}  // namespace
}  // namespace veilmark::app::testing

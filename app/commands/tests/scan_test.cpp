// The scan: engine set-up ahead of the revision checks, the OCR cache, and regions as records.

#include "app/commands/scan.h"

#include <gtest/gtest.h>

#include "app/commands/tests/command_fixtures.h"

namespace veilmark::app::testing {
namespace {

const std::filesystem::path kSource = VEILMARK_TEST_SOURCE_DIR;

Json scan_args(std::uint64_t revision, const char* profile = "pentest-report",
               Json allowlist = Json::array()) {
    return {{"revision", revision}, {"profileId", profile}, {"allowlist", std::move(allowlist)}};
}

// The models named by VEILMARK_OCR_MODELS, in a folder that starts out empty.
struct ModelHarness : CommandHarness {
    ScratchDir models;
    ModelHarness() { fakes.env.vars["VEILMARK_OCR_MODELS"] = models.path().string(); }
    void install_models() {
        for (const char* name : {"text-detection.qmdl", "text-recognition.qmdl"}) {
            std::filesystem::copy_file(kSource / "assets/models" / name, models.path() / name);
        }
    }
};

TEST(Scan, EngineSetUpComesFirstAndIsRetriedOnceModelsArrive) {
    ModelHarness h;
    EXPECT_EQ(h.ok("ocr_ready"), Json(false));
    // No image and a stale revision, yet the missing models are what the user is told.
    const std::string missing = h.error("analyze", scan_args(7));
    EXPECT_TRUE(
        missing.starts_with("OCR models not found in " + h.models.path().string() +
                            ". Download text-detection.qmdl and text-recognition.qmdl from "))
        << missing;
    EXPECT_FALSE(h.state.ocr_pipeline.lock()->has_value());

    h.install_models();
    EXPECT_EQ(h.ok("ocr_ready"), Json(true));
    EXPECT_EQ(h.error("analyze", scan_args(7)), "Image changed — retry the scan");
    EXPECT_EQ(h.error("analyze", scan_args(0)), "No image loaded");
    EXPECT_TRUE(h.state.ocr_pipeline.lock()->has_value());

    // Once built, the engine no longer needs its files.
    std::filesystem::remove_all(h.models.path());
    ScratchDir dir;
    h.open(dir.file("blank.png"), 40, 30);
    EXPECT_EQ(h.ok("analyze", scan_args(1)), Json::array());
    EXPECT_TRUE(h.state.session.lock()->ocr_cache.has_value());
}

TEST(Scan, StaleRevisionLeavesTheNewImageUnscanned) {
    ModelHarness h;
    h.install_models();
    ScratchDir dir;
    h.open(dir.file("a.png"), 40, 30);
    h.open(dir.file("b.png"), 40, 30);
    EXPECT_EQ(h.error("analyze", scan_args(1)), "Image changed — retry the scan");
    EXPECT_FALSE(h.state.session.lock()->ocr_cache.has_value());
}

TEST(Scan, TerminalCaptureGivesLabelledRecordsAndRescansReuseTheCache) {
    ModelHarness h;
    h.install_models();
    const Json loaded =
        h.ok("open_image", {{"path", (kSource / "tools/ocr/tests/terminal.png").string()}});
    const Json regions = h.ok("analyze", scan_args(loaded["revision"]));
    ASSERT_FALSE(regions.empty());

    std::vector<std::string> categories;
    for (const Json& r : regions) {
        categories.push_back(r["category"]);
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "x", "y", "w", "h", "style", "label",
                                                  "category", "category_display", "severity",
                                                  "value", "is_protected"}));
        EXPECT_EQ(r["style"].dump(), R"({"kind":"labeled","fill":"black"})");
        EXPECT_EQ(r["id"].get<std::string>().size(), 36u);
    }
    EXPECT_NE(std::find(categories.begin(), categories.end(), "uuid"), categories.end());
    EXPECT_NE(std::find(categories.begin(), categories.end(), "ipv4"), categories.end());

    // Models gone: a rescan under another profile still works from the cached lines, and the
    // same values keep their labels.
    std::filesystem::remove_all(h.models.path());
    const Json again = h.ok("analyze", scan_args(1, "public-blog"));
    ASSERT_EQ(again.size(), regions.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i]["label"], regions[i]["label"]);
        EXPECT_EQ(again[i]["style"]["kind"], "solid");
    }

    // An allowlisted value gets no region.
    Json allow = Json::array();
    for (const Json& r : regions) {
        if (r["category"] == "ipv4") allow.push_back(r["value"]);
    }
    const Json allowed = h.ok("analyze", scan_args(1, "pentest-report", allow));
    EXPECT_EQ(allowed.size() + allow.size(), regions.size());
}

}  // namespace
}  // namespace veilmark::app::testing

/*
 * Checks which directory is chosen for the OCR models and when they count as ready. A resource
 * directory holding the detection model wins, then the environment variable, then a cache
 * directory under XDG_CACHE_HOME or the home directory. Each fixture test works in its own scratch
 * tree: resolver() maps resource names below root_/res, and FakeEnvironment supplies the
 * variables. Choosing a directory does not promise that it exists; ocr_ready also wants both files
 * there.
 */
#include "app/commands/ocr_models.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/commands/tests/fake_platform.h"

namespace veilmark::app {
namespace {

namespace fs = std::filesystem;

using testing::FakeEnvironment;

class OcrModelsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart; a leftover from an earlier process
        // with the same id is cleared next.
        root_ = fs::temp_directory_path() /
                ("veilmark-ocr-models-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "res" / "assets" / "models");
    }
    void TearDown() override { fs::remove_all(root_); }

    void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('x');
    }
    ResourceResolver resolver() {
        // The lambda captures the fixture, so it must not outlive the test.
        return [this](std::string_view rel) -> std::optional<fs::path> {
            fs::path p = root_ / "res" / rel;
            if (path_exists(p)) return p;
            return std::nullopt;
        };
    }
    fs::path resource_models() { return root_ / "res" / "assets" / "models"; }

    fs::path root_;
};

TEST_F(OcrModelsTest, ResourceDirectoryNeedsOnlyTheDetectionModel) {
    FakeEnvironment env;
    // This directory is never created; it is set to show that the resource directory is preferred
    // over it.
    env.vars[kModelsEnvVar] = (root_ / "env").string();
    touch(resource_models() / kDetectionModelFile);
    EXPECT_EQ(locate_ocr_models(resolver(), env), resource_models());
    EXPECT_FALSE(ocr_ready(resolver(), env));
    touch(resource_models() / kRecognitionModelFile);
    EXPECT_TRUE(ocr_ready(resolver(), env));
}

TEST_F(OcrModelsTest, ResourceWithoutDetectionModelIsPassedOver) {
    FakeEnvironment env;
    env.vars[kModelsEnvVar] = (root_ / "missing").string();
    touch(resource_models() / kRecognitionModelFile);
    // The variable's directory is returned although it does not exist, and the recognition file in
    // the resources does not count towards it.
    EXPECT_EQ(locate_ocr_models(resolver(), env), root_ / "missing");
    EXPECT_FALSE(ocr_ready(resolver(), env));
}

TEST_F(OcrModelsTest, EnvironmentAndCacheRules) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        std::optional<std::string> account_home;
        fs::path expected;
    };
    // No case puts a detection model into the resources, so the environment decides. The variable
    // is used untrimmed, spaces included; bytes that are not UTF-8 count as unset; and a relative
    // XDG path gives way to the home directory.
    const Case kCases[] = {
        {"variable taken as written", {{kModelsEnvVar, " rel/dir "}}, std::nullopt, " rel/dir "},
        {"empty variable is the working directory", {{kModelsEnvVar, ""}}, std::nullopt, ""},
        {"non-UTF-8 variable is ignored",
         {{kModelsEnvVar, "\xff\xfe"}, {"XDG_CACHE_HOME", "/xdg"}},
         std::nullopt,
         "/xdg/veilmark/models"},
        {"absolute XDG cache",
         {{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}},
         std::nullopt,
         "/xdg/veilmark/models"},
        {"relative XDG cache is ignored",
         {{"XDG_CACHE_HOME", "cache"}, {"HOME", "/home/u"}},
         std::nullopt,
         "/home/u/.cache/veilmark/models"},
        {"empty HOME falls back to the account",
         {{"HOME", ""}},
         "/acct",
         "/acct/.cache/veilmark/models"},
        {"no home at all", {}, std::nullopt, "./veilmark/models"},
    };
    for (const Case& c : kCases) {
        FakeEnvironment env;
        env.vars = c.vars;
        env.home = c.account_home;
        EXPECT_EQ(locate_ocr_models(resolver(), env), c.expected) << c.name;
    }
}

// Presence is an existence test that does not look at the file type.
TEST_F(OcrModelsTest, DirectoryOfTheModelNameCountsAsPresent) {
    FakeEnvironment env;
    fs::create_directories(resource_models() / kDetectionModelFile);
    fs::create_directories(resource_models() / kRecognitionModelFile);
    EXPECT_EQ(locate_ocr_models(resolver(), env), resource_models());
    EXPECT_TRUE(ocr_ready(resolver(), env));
}

TEST(Utf8Lossy, ReplacesIllFormedBytes) {
    EXPECT_EQ(utf8_lossy("plain/\xc3\xa9"), "plain/\xc3\xa9");
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    // EF BF BD is the UTF-8 form of U+FFFD.
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
              "a\xef\xbf\xbd"
              "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8_lossy("\xe2\x82"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace veilmark::app

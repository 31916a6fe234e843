// The compiled-in page: every source file is served byte for byte under its own key and no
// other, the script hashes match the served scripts, and the generator's walk, types and
// rewrite rule hold on a fixture directory.

#include "app/shell/assets.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace veilmark::shell {
namespace {

namespace fs = std::filesystem;

// The build defines this path, and the tests read it when they run. They therefore compare the
// compiled-in table with the files on disk now, and a page file edited since the table was
// generated shows up as a failure.
const fs::path kUiDir = VEILMARK_UI_DIR;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// not as an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return {text.begin(), text.end()};
}

// The page's files by the same rule the generator follows: regular, not hidden, not under the
// top-level tests directory, sorted keys.
std::vector<std::string> walk_ui_keys() {
    std::vector<std::string> keys;
    for (auto it = fs::recursive_directory_iterator(kUiDir); it != fs::end(it); ++it) {
        const std::string name = it->path().filename().string();
        // Depth 0 means directly inside the page directory, so only that "tests" is left out; a
        // "panels/tests" further down stays in.
        if (name.starts_with('.') || (it.depth() == 0 && name == "tests")) {
            // Skipping the entry alone is not enough: the walk would still descend, and a file
            // such as ".cache/inside.js" has no leading dot of its own to stop it.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // The link test is needed as well, because is_regular_file follows links and would accept
        // a link to a file.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        std::string key = "/";
        key += it->path().lexically_relative(kUiDir).generic_string();
        keys.push_back(std::move(key));
    }
    // Directory iteration has no defined order, while the caller compares the keys with the table
    // position by position.
    std::ranges::sort(keys);
    return keys;
}

// Builds a hash as a Content-Security-Policy source, with the single quotes as part of the text.
// The 32 digest bytes become 44 base64 characters.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    // Goes in as the room in the buffer and comes back as the number of bytes written, which is
    // the length encoded below.
    gsize size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, size);
    std::string source = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return source;
}

TEST(Assets, EveryPageFileIsServedByteForByteUnderItsKey) {
    const std::vector<std::string> keys = walk_ui_keys();
    ASSERT_FALSE(keys.empty());
    std::vector<std::string> table_keys;
    for (const EmbeddedAsset& asset : embedded_assets()) table_keys.emplace_back(asset.key);
    // Comparing whole vectors catches a missing, extra or repeated key, and also a table that is
    // not in sorted order.
    EXPECT_EQ(table_keys, keys);

    for (const std::string& key : keys) {
        const std::optional<ServedAsset> served = load_asset(key);
        ASSERT_TRUE(served.has_value()) << key;
        // The leading slash is dropped because joining a path with an absolute one would discard
        // the page directory.
        EXPECT_EQ(served->bytes, read_bytes(kUiDir / key.substr(1))) << key;
    }
}

TEST(Assets, TypesFollowTheExtension) {
    struct Case {
        const char* key;
        const char* mime;
    };
    const Case kCases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/styles.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/review.js", "text/javascript; charset=utf-8"},
    };
    for (const Case& c : kCases) {
        const std::optional<ServedAsset> served = load_asset(c.key);
        ASSERT_TRUE(served.has_value()) << c.key;
        EXPECT_EQ(served->mime, c.mime) << c.key;
    }
}

TEST(Assets, OnlyExactKeysAreServed) {
    // Each key is a near miss: a file outside the page directory, a missing, doubled or trailing
    // slash, another case, a cut extension. "/" is refused too, so there is no fallback to the
    // index page.
    for (const char* key : {"/i18n/no-such-language.json", "/../CMakeLists.txt", "index.html",
                            "/index.html/", "/INDEX.HTML", "//index.html", "/index.htm", "", "/"}) {
        EXPECT_FALSE(load_asset(key).has_value()) << key;
    }
}

TEST(Assets, HashesNameTheServedScriptsInOrder) {
    std::vector<std::string> expected;
    for (const char* key : {"/app.js", "/review.js"}) {
        const std::optional<ServedAsset> served = load_asset(key);
        if (served) expected.push_back(sha256_source(served->bytes));
    }
    // Stops here if either script was not served, since the policy check below reads both entries.
    ASSERT_EQ(expected.size(), 2u);
    const std::vector<std::string> hashes(script_hashes().begin(), script_hashes().end());
    EXPECT_EQ(hashes, expected);
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    for (const std::string& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;

    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self' " +
                  expected[0] + " " + expected[1]);
}

// Runs the generator on a fixture directory of its own.
class GenerateAssets : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/generate-assets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "ui" / "i18n");
        fs::create_directories(dir_ / "ui" / ".cache");
        fs::create_directories(dir_ / "ui" / "tests" / "harness");
        fs::create_directories(dir_ / "ui" / "panels" / "tests");
        write("ui/i18n/en.json", "{}");
        write("ui/logo.PNG", "png");
        write("ui/font.woff2", "font");
        // The name holds a quote and a backslash, both of which the generator has to escape to
        // keep its C++ string literal valid.
        write("ui/\"quote\\.txt", "q");
        write("ui/.hidden.js", "hidden");
        write("ui/.cache/inside.js", "hidden too");
        write("ui/tests/harness/server.mjs", "a page test");
        write("ui/panels/tests/kept.js", "not the page's tests directory");
        write("ui/review.js", "'use strict';\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const char* name, std::string_view content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    // Returns the generator's exit code, or -1 when it did not exit normally. The paths stand in
    // single quotes for the shell, so they must not contain one themselves.
    int run(const fs::path& ui, const fs::path& out) {
        const std::string command = std::string("'") + VEILMARK_GENERATE_ASSETS + "' '" +
                                    ui.string() + "' '" + out.string() + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

TEST_F(GenerateAssets, WalksTypesAndHashesTheFixture) {
    const fs::path out = dir_ / "table.cpp";
    ASSERT_EQ(run(dir_ / "ui", out), 0);
    const std::string table = read_text(out);
    struct Case {
        const char* text;
        bool present;
    };
    // Each row text stops at "kAsset", so whatever follows it in the table is not compared. The
    // upper-case ".PNG" still gets the image type, and extensions without a type of their own fall
    // back to octet-stream.
    const Case kCases[] = {
        {R"({"/i18n/en.json", "application/json; charset=utf-8", kAsset)", true},
        {R"({"/logo.PNG", "image/png", kAsset)", true},
        {R"({"/font.woff2", "application/octet-stream", kAsset)", true},
        {R"({"/\"quote\\.txt", "application/octet-stream", kAsset)", true},
        {"/.hidden.js", false},
        {"inside.js", false},
        {"server.mjs", false},
        {R"({"/panels/tests/kept.js", "text/javascript; charset=utf-8", kAsset)", true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(table.find(c.text) != std::string::npos, c.present) << c.text;
    }
    // Only review.js exists, so the policy lists one hash.
    const std::string hash = sha256_source(read_bytes(dir_ / "ui" / "review.js"));
    EXPECT_NE(table.find('"' + hash + '"'), std::string::npos) << hash;
    // Searches on from the end of the first hash, so a second one anywhere later in the table
    // fails the test.
    EXPECT_EQ(table.find("'sha256-", table.find(hash) + hash.size()), std::string::npos);
}

TEST_F(GenerateAssets, AnUnchangedTableIsNotRewritten) {
    const fs::path out = dir_ / "table.cpp";
    ASSERT_EQ(run(dir_ / "ui", out), 0);
    // An hour back is far enough that a rewrite cannot land on the same time, however coarse the
    // file system's clock.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(out, old_time);
    ASSERT_EQ(run(dir_ / "ui", out), 0);
    EXPECT_EQ(fs::last_write_time(out), old_time);

    write("ui/review.js", "'use strict';\n// changed\n");
    ASSERT_EQ(run(dir_ / "ui", out), 0);
    EXPECT_NE(fs::last_write_time(out), old_time);
}

TEST_F(GenerateAssets, AMissingDirectoryFailsWithoutOutput) {
    const fs::path out = dir_ / "table.cpp";
    // Exactly 1 is the generator's own failure; a shell that cannot find the program gives 127,
    // and a crash does not give 1 either.
    EXPECT_EQ(run(dir_ / "no-such-ui", out), 1);
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace veilmark::shell

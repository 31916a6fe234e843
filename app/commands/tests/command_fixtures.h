#pragma once
// Helpers shared by the command tests: a scratch directory, small images written as files, and
// one-line command calls through the dispatcher.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands/app_state.h"
#include "app/commands/dispatcher.h"
#include "app/commands/tests/fake_platform.h"
#include "base/rgb_image.h"
#include "core/redaction/exporter.h"

namespace veilmark::app::testing {

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-cmd-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// An image whose every pixel differs from its neighbours, so a changed pixel is visible.
inline RgbImage patterned_image(std::uint32_t width, std::uint32_t height) {
    RgbImage image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    return image;
}

inline void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_png(const std::string& path, const RgbImage& image) {
    auto bytes = export_image_bytes(image, ImageFormat::Png, 1.0);
    ASSERT_TRUE(bytes.has_value());
    write_bytes(path, *bytes);
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A process state whose build-time resource directory is an empty scratch folder, so that only
// what a test puts in place is found.
struct CommandHarness {
    ScratchDir resources;
    FakePlatform fakes;
    AppState state{std::nullopt, resources.path()};

    CommandAnswer call(std::string_view name, const Json& args = Json::object()) {
        return dispatch_command(state, fakes.platform(), name, args);
    }
    // The value of a call that must succeed.
    Json ok(std::string_view name, const Json& args = Json::object()) {
        CommandAnswer a = call(name, args);
        EXPECT_TRUE(a.handled) << name;
        if (!a.result) {
            ADD_FAILURE() << name << " failed: " << a.result.error();
            return Json();
        }
        return *a.result;
    }
    // The error text of a call that must fail.
    std::string error(std::string_view name, const Json& args = Json::object()) {
        CommandAnswer a = call(name, args);
        EXPECT_TRUE(a.handled) << name;
        if (a.result) {
            ADD_FAILURE() << name << " succeeded: " << a.result->dump();
            return {};
        }
        return a.result.error();
    }
    // Opens a fresh patterned image written into `dir` and answers its revision.
    std::uint64_t open(const std::string& path, std::uint32_t w = 8, std::uint32_t h = 6) {
        write_png(path, patterned_image(w, h));
        return ok("open_image", {{"path", path}})["revision"].get<std::uint64_t>();
    }
};

}  // namespace veilmark::app::testing

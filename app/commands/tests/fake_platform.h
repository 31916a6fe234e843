/*
 * Lets commands run without a desktop by recording what they request and answering from fields the
 * test fills in. A test sets those fields, runs a command through the Platform, then reads the
 * counters and vectors. FakePlatform owns the services and platform() hands out raw pointers to
 * them, so it must stay in place and outlive each Platform made from it. The process runner is not
 * faked, so commands that use it start real processes.
 */
#pragma once
// Fake desktop services for the command tests: they record what the commands asked of them.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/platform.h"
#include "app/commands/posix_process.h"

namespace veilmark::app::testing {

class FakeEnvironment final : public Environment {
  public:
    std::map<std::string, std::string> vars;
    std::optional<std::string> home;
    std::optional<std::string> var(const char* name) const override {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> account_home() const override { return home; }
};

// Records "hide", "show" and "focus" in call order.
class FakeWindow final : public WindowControl {
  public:
    std::vector<std::string> calls;
    void hide() override { calls.push_back("hide"); }
    void show() override { calls.push_back("show"); }
    void focus() override { calls.push_back("focus"); }
};

class FakeClipboardConnection final : public ClipboardConnection {
  public:
    // Held by shared_ptr because the caller of open() owns the connection and may destroy it; the
    // test can still set the image beforehand and inspect the offer afterwards.
    struct Shared {
        std::optional<ClipboardImage> image;  // what a paste reads
        std::optional<std::string> offer_error;
        int offers = 0;
        ClipboardImage offered;
    };
    explicit FakeClipboardConnection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::expected<ClipboardImage, std::string> read_image() override {
        if (!shared_->image) return std::unexpected("nothing");
        return *shared_->image;
    }
    std::expected<void, std::string> offer_image(std::uint32_t width, std::uint32_t height,
                                                 std::vector<std::uint8_t> rgba) override {
        // A refused offer returns before the counter and the stored image change, so offers counts
        // accepted ones only.
        if (shared_->offer_error) return std::unexpected(*shared_->offer_error);
        ++shared_->offers;
        shared_->offered = ClipboardImage{width, height, std::move(rgba)};
        return {};
    }

  private:
    std::shared_ptr<Shared> shared_;
};

class FakeClipboard final : public ClipboardService {
  public:
    std::shared_ptr<FakeClipboardConnection::Shared> shared =
        std::make_shared<FakeClipboardConnection::Shared>();
    std::optional<std::string> open_error;
    int opens = 0;
    std::expected<std::unique_ptr<ClipboardConnection>, std::string> open() override {
        // A failed open is not counted, so opens stays 0 while open_error is set from the start.
        if (open_error) return std::unexpected(*open_error);
        ++opens;
        return std::make_unique<FakeClipboardConnection>(shared);
    }
};

class FakePause final : public Pause {
  public:
    std::vector<std::chrono::milliseconds> pauses;
    // Returns at once; the requested length is kept but never waited for.
    void sleep_for(std::chrono::milliseconds d) override { pauses.push_back(d); }
};

// A full set of fakes with the real process runner, handed out as a Platform.
struct FakePlatform {
    FakeEnvironment env;
    FakeWindow window;
    FakeClipboard clipboard;
    PosixProcessRunner runner;
    FakePause pause;
    Platform platform() { return Platform{&env, &window, &clipboard, &runner, &pause}; }
};

}  // namespace veilmark::app::testing

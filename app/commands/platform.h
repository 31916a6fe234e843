#pragma once
// The desktop services the commands need, as small interfaces: the shell implements them with
// GTK, the command-line tool with files, and the tests with fakes. Every call may come from a
// thread other than the GUI's; an implementation that must run on the GUI thread marshals the
// call there and waits, without running a nested main loop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/ocr_models.h"

namespace veilmark::app {

// The application's main window.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    // Hides the window and returns once the display server has been told (the request is
    // flushed), so that a screenshot taken next no longer shows it. Failures are ignored.
    virtual void hide() = 0;
    // Shows the window without unminimising it. Failures are ignored.
    virtual void show() = 0;
    // Gives the window the input focus; a minimised window stays minimised. Failures are
    // ignored.
    virtual void focus() = 0;
};

// An image as the clipboard hands it over: rows of R, G, B, A bytes without padding. The
// dimensions are the platform's word size, so they are checked before use.
struct ClipboardImage {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// One connection to the system clipboard.
class ClipboardConnection {
  public:
    virtual ~ClipboardConnection() = default;
    // The image on offer; any failure (nothing there, text only, unreadable) is an error.
    virtual std::expected<ClipboardImage, std::string> read_image() = 0;
    // Offers the image as "image/png" on the regular clipboard and keeps serving it while the
    // connection lives. The error text is the service's own.
    virtual std::expected<void, std::string> offer_image(std::uint32_t width, std::uint32_t height,
                                                         std::vector<std::uint8_t> rgba) = 0;
};

class ClipboardService {
  public:
    virtual ~ClipboardService() = default;
    virtual std::expected<std::unique_ptr<ClipboardConnection>, std::string> open() = 0;
};

// How a program run through the shell ended.
struct ProcessOutcome {
    enum class End : std::uint8_t { Exited, Signalled, TimedOut };
    End end = End::Exited;
    int status = 0;          // the exit status, or the signal number
    std::string error_text;  // what the program wrote on its standard error (bounded)
};

// Runs "sh -c SCRIPT sh ARGS..." so that ARGS reach the script as "$1"... and are never parsed
// as shell text. A program still running after `limit` is stopped with its whole process group.
class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // Fails with the system's text when the shell cannot be started.
    virtual std::expected<ProcessOutcome, std::string> run_shell(
        const std::string& script, const std::vector<std::string>& args,
        std::chrono::milliseconds limit) = 0;
};

class Pause {
  public:
    virtual ~Pause() = default;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The services handed to every command. The pointers are never null.
struct Platform {
    Environment* env;
    WindowControl* window;
    ClipboardService* clipboard;
    ProcessRunner* runner;
    Pause* pause;
};

}  // namespace veilmark::app

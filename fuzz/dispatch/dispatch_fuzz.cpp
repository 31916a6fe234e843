// Feeds arbitrary command sequences to the command dispatcher, as the page would send them.
//
// Input: up to 16 lines, each "NAME" or "NAME<TAB>ARGUMENTS" with ARGUMENTS one JSON value on
// that line (an object for a well-formed call), read as the bridge reads a request; a line
// without a tab calls NAME with "{}", a line whose arguments the request reader refuses (not
// JSON, too deep, a number out of range) is skipped. Any string argument "@snapshot" is replaced by
// the id of the export snapshot of the moment, which is random and so cannot be written in an
// input.
//
// Each input gets a fresh process state holding a small image (revision 1, named "a.png"), a
// pending open of "a.png" and the five tray items, and these services:
//  - no process is ever run: the process runner fails at once, so capture_screenshot finds no
//    tool; the pause returns at once; the window calls do nothing;
//  - the clipboard is a fake holding a small image; nothing reaches the real clipboard;
//  - the OCR models are absent (the fallback resource directory, VEILMARK_OCR_MODELS, the home
//    and cache directories are empty folders), so analyze fails fast.
// Nothing is written outside a temporary directory: the whole target runs with its working
// directory in a fresh folder under TMPDIR, which holds the files open_image may read, and a
// command whose "path" or "outPath" argument is absolute or contains ".." is skipped, so
// export_image and write_text_file only write inside it. The folder is restored after an input
// that wrote. Since the working directory changes before libFuzzer reads its arguments, the
// paths given to this target must be absolute: corpus and artifact paths, and in fork mode the
// program's own, which libFuzzer runs again for every job.
//
// A crash, sanitizer report, leak or hang is a finding, and so is an answer that breaks the
// protocol: handled for no command name or unhandled for one, an empty error text, or an answer
// that cannot be serialised as the shell does.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/commands/app_state.h"
#include "app/commands/dispatcher.h"
#include "app/commands/platform.h"
#include "app/commands/request_reader.h"
#include "core/redaction/exporter.h"

namespace {

namespace fs = std::filesystem;
using veilmark::RgbImage;
using veilmark::app::Json;
using veilmark::app::RequestJson;

constexpr std::size_t kMaxCommands = 16;

struct Folders {
    fs::path root;       // removed at exit
    fs::path work;       // the working directory
    fs::path resources;  // empty: the fallback resource directory
    fs::path models;     // empty: VEILMARK_OCR_MODELS
    fs::path home;       // empty: the account's home and the cache
    fs::path capture;    // TMPDIR of the commands
};
Folders folders;
// The working directory's image files, encoded once.
std::vector<std::uint8_t> png_fixture;
std::vector<std::uint8_t> jpeg_fixture;

RgbImage patterned_image(std::uint32_t width, std::uint32_t height) {
    RgbImage image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return image;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The working directory's files: images in both formats (one in a sub-folder), a text file
// with an image's name, and names of unsupported and unknown formats.
void restore_work_folder() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.work, ec)) fs::remove_all(entry, ec);
    fs::create_directory(folders.work / "sub", ec);
    write_file(folders.work / "a.png", png_fixture);
    write_file(folders.work / "b.jpg", jpeg_fixture);
    write_file(folders.work / "sub" / "c.jpeg", jpeg_fixture);
    write_file(folders.work / "text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'});
    write_file(folders.work / "d.gif", {'G', 'I', 'F', '8', '9', 'a'});
    write_file(folders.work / "e.xyz", {0});
}

void remove_folders() {
    std::error_code ec;
    fs::remove_all(folders.root, ec);
}

class Environment final : public veilmark::app::Environment {
  public:
    std::optional<std::string> var(const char* name) const override {
        const std::string_view n = name;
        if (n == "VEILMARK_OCR_MODELS") return folders.models.string();
        if (n == "TMPDIR") return folders.capture.string();
        if (n == "HOME" || n == "XDG_CACHE_HOME") return folders.home.string();
        return std::nullopt;
    }
    std::optional<std::string> account_home() const override { return folders.home.string(); }
};

class Window final : public veilmark::app::WindowControl {
  public:
    void hide() override {}
    void show() override {}
    void focus() override {}
};

class ClipboardConnection final : public veilmark::app::ClipboardConnection {
  public:
    std::expected<veilmark::app::ClipboardImage, std::string> read_image() override {
        veilmark::app::ClipboardImage image{5, 4, std::vector<std::uint8_t>(5 * 4 * 4)};
        for (std::size_t i = 0; i < image.rgba.size(); ++i)
            image.rgba[i] = static_cast<std::uint8_t>(i * 11);
        return image;
    }
    std::expected<void, std::string> offer_image(std::uint32_t, std::uint32_t,
                                                 std::vector<std::uint8_t>) override {
        return {};
    }
};

class Clipboard final : public veilmark::app::ClipboardService {
  public:
    std::expected<std::unique_ptr<veilmark::app::ClipboardConnection>, std::string> open()
        override {
        return std::make_unique<ClipboardConnection>();
    }
};

// No process is run from the fuzzer: every run fails as if the shell could not start.
class NoProcesses final : public veilmark::app::ProcessRunner {
  public:
    std::expected<veilmark::app::ProcessOutcome, std::string> run_shell(
        const std::string&, const std::vector<std::string>&, std::chrono::milliseconds) override {
        return std::unexpected("no process is run by the fuzzing harness");
    }
};

class NoPause final : public veilmark::app::Pause {
  public:
    void sleep_for(std::chrono::milliseconds) override {}
};

class TrayItem final : public veilmark::app::TrayMenuItem {
  public:
    void set_text(const std::string& text) override { text_ = text; }

  private:
    std::string text_;
};

bool is_command(std::string_view name) {
    for (std::string_view known : veilmark::app::command_names())
        if (known == name) return true;
    return false;
}

// A path outside the working directory cannot be named without "/" first or "..".
bool stays_inside(const RequestJson& args, const char* key) {
    if (!args.is_object()) return true;
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return true;
    const auto& path = it->get_ref<const std::string&>();
    return path.empty() || (path.front() != '/' && path.find("..") == std::string::npos);
}

void fill_snapshot_id(RequestJson& value, const std::string& id) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == "@snapshot") value = id;
    } else if (value.is_structured()) {
        for (RequestJson& child : value) fill_snapshot_id(child, id);
    }
}

std::string snapshot_id(veilmark::app::AppState& state) {
    auto session = state.session.lock();
    return session->export_snapshot ? session->export_snapshot->id : std::string("none");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "veilmark-dispatch-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        std::perror("dispatch_fuzz: cannot make its temporary folder");
        std::abort();
    }
    folders.root = pattern;
    folders.work = folders.root / "work";
    folders.resources = folders.root / "resources";
    folders.models = folders.root / "models";
    folders.home = folders.root / "home";
    folders.capture = folders.root / "capture";
    for (const fs::path* p :
         {&folders.work, &folders.resources, &folders.models, &folders.home, &folders.capture})
        fs::create_directory(*p);
    std::atexit(remove_folders);
    if (::chdir(folders.work.c_str()) != 0) std::abort();
    const RgbImage image = patterned_image(24, 16);
    auto png = veilmark::export_image_bytes(image, veilmark::ImageFormat::Png, 1.0);
    auto jpeg = veilmark::export_image_bytes(image, veilmark::ImageFormat::Jpeg, 0.8);
    if (!png || !jpeg) std::abort();
    png_fixture = std::move(*png);
    jpeg_fixture = std::move(*jpeg);
    restore_work_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Environment env;
    static Window window;
    static Clipboard clipboard;
    static NoProcesses runner;
    static NoPause pause;
    const veilmark::app::Platform platform{&env, &window, &clipboard, &runner, &pause};

    veilmark::app::AppState state(std::string("a.png"), folders.resources);
    {
        auto items = state.tray_items.lock();
        for (const char* id : {"capture", "paste", "open", "show", "quit"})
            items->push_back({id, std::make_shared<TrayItem>()});
    }
    {
        // What opening "a.png" leaves, without encoding the page's copy of it for every input.
        auto session = state.session.lock();
        session->image = patterned_image(24, 16);
        session->image_path = "a.png";
        session->revision = 1;
    }

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    bool wrote = false;
    std::size_t start = 0;
    for (std::size_t n = 0; n < kMaxCommands && start <= input.size(); ++n) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;

        const std::size_t tab = line.find('\t');
        const std::string_view name = line.substr(0, tab);
        RequestJson args = RequestJson::object();
        if (tab != std::string_view::npos) {
            auto read = veilmark::app::read_request_json(line.substr(tab + 1));
            if (!read) {
                if (read.error().empty()) __builtin_trap();
                continue;
            }
            args = std::move(*read);
        }
        if (!stays_inside(args, "path") || !stays_inside(args, "outPath")) continue;
        fill_snapshot_id(args, snapshot_id(state));

        const veilmark::app::CommandAnswer answer =
            veilmark::app::dispatch_command(state, platform, name, args);
        if (answer.handled != is_command(name)) __builtin_trap();
        if (!answer.handled) continue;
        if (!answer.result) {
            if (answer.result.error().empty()) __builtin_trap();
        } else {
            const std::string text =
                answer.result->dump(-1, ' ', false, Json::error_handler_t::replace);
            if (text.empty()) __builtin_trap();
            wrote = wrote || name == "export_image" || name == "write_text_file";
        }
    }
    if (wrote) restore_work_folder();
    return 0;
}

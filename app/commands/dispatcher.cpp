/*
 * Routes a command, given by name with JSON arguments, to the function that carries it out.
 * dispatch_command finds the row in kCommands, bundles state, platform and arguments into a Call,
 * and runs the row's handler. The handler reads its arguments first, so a bad one stops the
 * command before any work starts, then calls the typed function. The to_answer overloads and
 * answer turn the typed result into JSON, while errors stay plain text.
 */
#include "app/commands/dispatcher.h"

#include <utility>

#include "app/commands/arguments.h"
#include "app/commands/capture.h"
#include "app/commands/export_commands.h"
#include "app/commands/image_input.h"
#include "app/commands/listing_commands.h"
#include "app/commands/ocr_models.h"
#include "app/commands/preview_export.h"
#include "app/commands/relabel_presets.h"
#include "app/commands/resources.h"
#include "app/commands/scan.h"
#include "app/commands/session_commands.h"

namespace veilmark::app {
namespace {

using Result = std::expected<Json, std::string>;

// Borrows state, platform and arguments by reference; it lives on dispatch_command's stack for one
// command only.
struct Call {
    AppState& state;
    const Platform& platform;
    ArgumentReader args;
};

// This overload must stay ahead of the list and optional templates. They call to_answer on their
// elements, and for a std::string argument-dependent lookup searches only namespace std, so just
// the overloads declared before them are found.
Json to_answer(const std::string& text) {
    return Json(text);
}
// A record answered by value gives up its texts (an image's data URL) instead of copying them.
template <class Record>
requires requires(Record&& r) {
    to_json(std::forward<Record>(r));
}
Json to_answer(Record&& record) {
    return to_json(std::forward<Record>(record));
}
template <class T>
Json to_answer(const std::vector<T>& list) {
    // Starting from an explicit array makes an empty list answer [] rather than null. Elements are
    // passed as const, so their texts are copied, not moved.
    Json out = Json::array();
    for (const T& item : list) out.push_back(to_answer(item));
    return out;
}
template <class T>
Json to_answer(const std::optional<T>& value) {
    // An empty optional answers null.
    return value ? to_answer(*value) : Json();
}

// Lifts a command's typed answer into the protocol's JSON answer.
template <class T>
Result answer(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    // A command without a value answers null on success. The branch must be chosen at compile
    // time, since there is nothing to hand to to_answer when T is void.
    if constexpr (std::is_void_v<T>) {
        return Json();
    } else {
        // The move is what lets the record overload receive an rvalue and take over its texts.
        return to_answer(std::move(*result));
    }
}

// Reads each argument in turn; the first that cannot be read answers its error.
#define VEILMARK_READ(var, expr) \
    auto var = (expr);           \
    if (!var) return std::unexpected(std::move(var.error()));

Result cmd_open_image(Call& c) {
    VEILMARK_READ(path, c.args.text("path"));
    return answer(open_image(c.state, *path));
}
Result cmd_paste_image(Call& c) {
    return answer(paste_image(c.state, *c.platform.clipboard));
}
Result cmd_capture_screenshot(Call& c) {
    return answer(capture_screenshot(c.state, c.platform));
}
Result cmd_ocr_ready(Call& c) {
    // The resolver refers to the Call, so it must not be kept beyond this command.
    const ResourceResolver resolve = [&c](std::string_view relative) {
        return resolve_resource(c.state, relative);
    };
    return Json(ocr_ready(resolve, *c.platform.env));
}
Result cmd_analyze(Call& c) {
    VEILMARK_READ(revision, c.args.revision("revision"));
    VEILMARK_READ(profile_id, c.args.text("profileId"));
    VEILMARK_READ(allowlist, c.args.text_list("allowlist"));
    return answer(analyze(c.state, *c.platform.env, *revision, *profile_id, *allowlist));
}
Result cmd_relabel(Call& c) {
    VEILMARK_READ(value, c.args.text("value"));
    VEILMARK_READ(category, c.args.text("category"));
    return answer(relabel_value(c.state, *value, *category));
}
Result cmd_chrome_scrub_presets(Call& c) {
    return answer(chrome_scrub_presets(c.state));
}
Result cmd_burn_preview(Call& c) {
    VEILMARK_READ(revision, c.args.revision("revision"));
    VEILMARK_READ(regions, c.args.regions("regions"));
    return answer(burn_preview(c.state, *revision, *regions));
}
Result cmd_prepare_export(Call& c) {
    VEILMARK_READ(revision, c.args.revision("revision"));
    VEILMARK_READ(regions, c.args.regions("regions"));
    return answer(prepare_export(c.state, *revision, *regions));
}
Result cmd_export_image(Call& c) {
    // All four arguments are required whatever the format: without a quality, export_image is
    // never reached.
    VEILMARK_READ(snapshot_id, c.args.text("snapshotId"));
    VEILMARK_READ(format, c.args.text("format"));
    VEILMARK_READ(quality, c.args.number("quality"));
    VEILMARK_READ(out_path, c.args.text("outPath"));
    return answer(export_image(c.state, *snapshot_id, *format, *quality, *out_path));
}
Result cmd_copy_redacted(Call& c) {
    VEILMARK_READ(snapshot_id, c.args.text("snapshotId"));
    return answer(copy_redacted(c.state, *c.platform.clipboard, *snapshot_id));
}
Result cmd_finish_export(Call& c) {
    VEILMARK_READ(snapshot_id, c.args.text("snapshotId"));
    finish_export(c.state, *snapshot_id);
    // The page gets null for any snapshot id that is a string; no outcome is passed back.
    return Json();
}
Result cmd_session_csv(Call& c) {
    return Json(session_csv_text(c.state));
}
Result cmd_session_clear(Call& c) {
    clear_session(c.state);
    return Json();
}
Result cmd_write_text_file(Call& c) {
    VEILMARK_READ(path, c.args.text("path"));
    VEILMARK_READ(contents, c.args.text("contents"));
    return answer(write_text_file(*path, *contents));
}
Result cmd_profiles(Call&) {
    // The listing functions return plain values with no error side, so they skip answer and go
    // straight to to_answer.
    return to_answer(list_profiles());
}
Result cmd_detectors_for_profile(Call& c) {
    VEILMARK_READ(profile_id, c.args.text("profileId"));
    return to_answer(detectors_for_profile(*profile_id));
}
Result cmd_all_detector_ids(Call&) {
    return to_answer(all_detector_ids());
}
Result cmd_take_pending_open(Call& c) {
    return to_answer(take_pending_open(c.state));
}
Result cmd_set_tray_labels(Call& c) {
    VEILMARK_READ(labels, c.args.text_map("labels"));
    set_tray_labels(c.state, *labels);
    return Json();
}

#undef VEILMARK_READ

struct CommandRow {
    std::string_view name;
    Result (*run)(Call&);
};

// The names are what the page sends, so changing one changes the protocol. A new command needs a
// handler, a row here and a new count in the assertion below, or the build stops.
constexpr CommandRow kCommands[] = {
    {"open_image", cmd_open_image},
    {"paste_image", cmd_paste_image},
    {"capture_screenshot", cmd_capture_screenshot},
    {"ocr_ready", cmd_ocr_ready},
    {"analyze", cmd_analyze},
    {"relabel", cmd_relabel},
    {"chrome_scrub_presets", cmd_chrome_scrub_presets},
    {"burn_preview", cmd_burn_preview},
    {"prepare_export", cmd_prepare_export},
    {"export_image", cmd_export_image},
    {"copy_redacted", cmd_copy_redacted},
    {"finish_export", cmd_finish_export},
    {"session_csv", cmd_session_csv},
    {"session_clear", cmd_session_clear},
    {"write_text_file", cmd_write_text_file},
    {"profiles", cmd_profiles},
    {"detectors_for_profile", cmd_detectors_for_profile},
    {"all_detector_ids", cmd_all_detector_ids},
    {"take_pending_open", cmd_take_pending_open},
    {"set_tray_labels", cmd_set_tray_labels},
};
static_assert(std::size(kCommands) == 20, "the protocol has twenty commands");

// Derived from the table at compile time, so the published names cannot drift from the commands
// that run, and they keep the table's order.
constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kCommands)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kCommands[i].name;
    return names;
}();

}  // namespace

// The span views a constant with static lifetime, so callers may keep it.
std::span<const std::string_view> command_names() {
    return kNames;
}

CommandAnswer dispatch_command(AppState& state, const Platform& platform, std::string_view name,
                               const RequestJson& args) {
    for (const CommandRow& row : kCommands) {
        // Names must match exactly, including case.
        if (row.name != name) continue;
        // The reader gets the row's own name, a literal that outlives the call, rather than the
        // caller's view.
        Call call{state, platform, ArgumentReader{row.name, args}};
        // The flag says only that the name is known. A command that failed still answers true,
        // with its error text in the result.
        return CommandAnswer{true, row.run(call)};
    }
    // An unknown name is told apart by false alone; the null beside it is the same as a valid
    // empty answer.
    return CommandAnswer{false, Json()};
}

}  // namespace veilmark::app

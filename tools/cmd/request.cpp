/*
 * Runs one request line through parsing, a type check on its arguments, dispatch and the command's
 * own result, in that order. The first stage that fails decides the answer, and later stages don't
 * run.
 */
#include "tools/cmd/request.h"

#include <exception>
#include <string>
#include <utility>

#include "app/commands/dispatcher.h"
#include "app/commands/request_reader.h"

namespace veilmark::cmd {

using app::Json;

Json failure_answer(std::string text) {
    Json out;
    out["ok"] = false;
    out["error"] = std::move(text);
    return out;
}

Json answer_request(app::AppState& state, const app::Platform& platform, std::string_view line) {
    auto request = app::read_request(line);
    if (!request) return failure_answer(std::move(request.error()));
    if (!request->args.is_object()) {
        return failure_answer("Malformed request: \"args\" is not an object");
    }

    app::CommandAnswer answer;
    try {
        answer = app::dispatch_command(state, platform, request->command, request->args);
    } catch (const std::exception&) {
        // The tool answers the next line whatever went wrong with this one.
        return failure_answer("Internal error while running the command");
    }
    // Tested before the result, so a command that nobody handled gets an answer without an "ok"
    // key and can be told apart from one that ran and failed.
    if (!answer.handled) return Json{{"handled", false}};
    if (!answer.result) return failure_answer(std::move(answer.result.error()));
    Json out;
    out["ok"] = true;
    out["value"] = std::move(*answer.result);
    return out;
}

}  // namespace veilmark::cmd

#include "tools/cmd/request.h"

#include <exception>
#include <string>

#include "app/commands/dispatcher.h"

namespace veilmark::cmd {
namespace {

using app::Json;

Json failure(std::string text) {
    Json out;
    out["ok"] = false;
    out["error"] = std::move(text);
    return out;
}

Json malformed(std::string_view why) {
    return failure("Malformed request: " + std::string(why));
}

}  // namespace

Json answer_request(app::AppState& state, const app::Platform& platform, std::string_view line) {
    Json request;
    try {
        request = Json::parse(line);
    } catch (const Json::parse_error& e) {
        // The parser's own message quotes the text it read, which may be a secret.
        return malformed("not valid JSON (at byte " + std::to_string(e.byte) + ")");
    }
    if (!request.is_object()) return malformed("not a JSON object");
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return malformed("no \"cmd\" string");
    const auto args_it = request.find("args");
    const Json args = args_it == request.end() ? Json::object() : *args_it;
    if (!args.is_object()) return malformed("\"args\" is not an object");

    app::CommandAnswer answer;
    try {
        answer = app::dispatch_command(state, platform, cmd->get_ref<const std::string&>(), args);
    } catch (const std::exception&) {
        // The tool answers the next line whatever went wrong with this one.
        return failure("Internal error while running the command");
    }
    if (!answer.handled) return Json{{"handled", false}};
    if (!answer.result) return failure(std::move(answer.result.error()));
    Json out;
    out["ok"] = true;
    out["value"] = std::move(*answer.result);
    return out;
}

}  // namespace veilmark::cmd

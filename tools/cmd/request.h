#pragma once
// One line of the tool's protocol: a JSON request in, a JSON answer out.

#include <string>
#include <string_view>

#include "app/commands/app_state.h"
#include "app/commands/json.h"
#include "app/commands/platform.h"

namespace veilmark::cmd {

// Reads {"cmd": NAME, "args": {...}} ("args" may be left out) and runs the command. Answers
// {"ok":true,"value":...}, {"ok":false,"error":TEXT} or {"handled":false}. A line that is no such
// request answers an error that describes its shape, never its text.
app::Json answer_request(app::AppState& state, const app::Platform& platform,
                         std::string_view line);

// {"ok":false,"error":TEXT}.
app::Json failure_answer(std::string text);

}  // namespace veilmark::cmd

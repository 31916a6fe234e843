#pragma once
// A trace for the desktop tests, off unless VEILMARK_TEST_TRACE names a file: one line per
// command, event and life-cycle step, by name only. Arguments, paths and values never reach it.

#include <optional>
#include <string>
#include <string_view>

namespace veilmark::shell {

// Appends the line when the trace is on; safe from any thread.
void trace_line(std::string_view line);

// The script of VEILMARK_TEST_EVAL, run in the page once it has loaded; nothing when unset or
// unreadable. Its result is the test's own value, so the trace may record it.
std::optional<std::string> test_eval_script();

}  // namespace veilmark::shell

#pragma once
// The session's pseudonym mapping as CSV, a new session, and writing a text the user saves.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/app_state.h"

namespace veilmark::app {

// "label,category,value" and one line per pseudonym in label byte order; every line ends with
// a line feed.
std::string session_csv_text(AppState& state);
void clear_session(AppState& state);
// The error is the I/O error's own text, without a prefix.
std::expected<void, std::string> write_text_file(const std::string& path,
                                                 const std::string& contents);
// Sets the text of every stored tray item named in `labels`; never fails.
void set_tray_labels(AppState& state,
                     const std::vector<std::pair<std::string, std::string>>& labels);

}  // namespace veilmark::app

#pragma once
// The session's pseudonym operations as the command layer offers them: relabelling a value
// under a category, starting a new session, and the mapping export.

#include <expected>
#include <string>
#include <string_view>

#include "core/redaction/pseudonyms.h"

namespace veilmark {

// The label of `value` under the kind whose id is `category` (byte for byte); an id that names
// no kind gives "unknown category" and leaves the session untouched.
std::expected<std::string, std::string> relabel(PseudonymMap& pseudonyms, std::string_view value,
                                                std::string_view category);

// Empties all three tables, so every code numbers from 1 again.
void session_clear(PseudonymMap& pseudonyms);

// The header "label,category,value", then one line per logged pseudonym in label byte order,
// every field quoted as CSV needs; lines joined by "\n" with none after the last.
std::string session_csv(const PseudonymMap& pseudonyms);

}  // namespace veilmark

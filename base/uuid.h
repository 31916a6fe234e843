#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veilmark {

// A fresh random (version 4) UUID as hyphenated lower-case text.
std::string new_uuid_v4();

// The canonical lower-case form of a hyphenated UUID text, or nothing when it is not one.
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace veilmark

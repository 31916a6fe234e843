#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veilmark {

// A fresh random (version 4) UUID as hyphenated lower-case text.
std::string new_uuid_v4();

// The canonical form (hyphenated 8-4-4-4-12, lower case) of a UUID text, or nothing when the
// text is not one. Accepted, with hex digits in either case: 32 digits without separators, the
// hyphenated form, the hyphenated form in braces, and the hyphenated form after "urn:uuid:".
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace veilmark

#pragma once
// JSON string escaping for arbitrary bytes: well-formed UTF-8 passes through, every ill-formed
// byte becomes U+FFFD, so the output is always valid JSON.

#include <string>
#include <string_view>

namespace veilmark {

void append_json_string(std::string& out, std::string_view bytes);

}  // namespace veilmark

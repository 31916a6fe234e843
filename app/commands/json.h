#pragma once
// The JSON value of the command protocol. The ordered form keeps fields in the order they are
// written, so records reach the page with their fields in record order.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace veilmark::app {

using Json = nlohmann::ordered_json;

// "invalid type: FOUND, expected EXPECTED", FOUND being the JSON type in words. It names the
// type only, never the value: arguments carry paths and the secrets the user is redacting.
std::string invalid_type(const Json& found, std::string_view expected);

}  // namespace veilmark::app

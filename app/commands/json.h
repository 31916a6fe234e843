#pragma once
// The JSON values of the command protocol. Answers use the ordered form, which keeps fields in
// the order they are written, so records reach the page with their fields in record order.
// Requests are only ever looked up by key: they use the plain form, whose objects fill in
// n log n time where the ordered form takes n squared (a request may carry many keys).

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace veilmark::app {

using Json = nlohmann::ordered_json;
using RequestJson = nlohmann::json;

// "invalid type: FOUND, expected EXPECTED", FOUND being the JSON type in words. It names the
// type only, never the value: arguments carry paths and the secrets the user is redacting.
std::string invalid_type(const RequestJson& found, std::string_view expected);

}  // namespace veilmark::app

#pragma once
// The JSON value of the command protocol. The ordered form keeps fields in the order they are
// written, so records reach the page with their fields in record order.

#include <nlohmann/json.hpp>

namespace veilmark::app {

using Json = nlohmann::ordered_json;

}  // namespace veilmark::app

#pragma once

#include <string_view>

namespace veilmark::shell {

// The script that gives the page its invoke, listen and dialog operations.
std::string_view bridge_script();

}  // namespace veilmark::shell

#pragma once

#include <string>

namespace veilmark {

// "{description} (os error {n})" for a system error number: the one form in which the program
// shows a system failure.
std::string os_error_text(int errnum);

}  // namespace veilmark

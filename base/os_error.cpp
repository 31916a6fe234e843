#include "base/os_error.h"

#include <cstring>

namespace veilmark {

std::string os_error_text(int errnum) {
    char buf[256];
    // The GNU strerror_r answers a pointer that may or may not be `buf`.
    const char* text = ::strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace veilmark

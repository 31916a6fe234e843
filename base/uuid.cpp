#include "base/uuid.h"

#include <uuid/uuid.h>

namespace veilmark {

std::string new_uuid_v4() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

std::optional<std::string> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    const std::string copy(text);
    uuid_t id;
    if (uuid_parse(copy.c_str(), id) != 0) return std::nullopt;
    char out[37];
    uuid_unparse_lower(id, out);
    return std::string(out, 36);
}

}  // namespace veilmark

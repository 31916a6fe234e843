/*
 * Words the error for a request argument of the wrong JSON type, mapping the parser's type tag to
 * a name and never reading the value itself.
 */
#include "app/commands/json.h"

namespace veilmark::app {
namespace {

std::string_view json_type_name(const RequestJson& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        // The parser tags 5 as unsigned and -5 as signed; both are reported as an integer, while
        // 5.0 is a floating point number.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "floating point number";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "binary";
        // Leaves the switch for the fallback text below.
        case Json::value_t::discarded:
            break;
    }
    return "discarded value";
}

}  // namespace

std::string invalid_type(const RequestJson& found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += json_type_name(found);
    text += ", expected ";
    text += expected;
    return text;
}

}  // namespace veilmark::app

/*
 * Checks at compile time that code 104 names If and 116 is unknown.
 */
#include "runtime/operator.h"

namespace veilmark::rt {

static_assert(operator_type_name(std::uint8_t{104}) == "If");
static_assert(operator_type_name(std::uint8_t{116}) == "(unknown)");

}  // namespace veilmark::rt

#pragma once
// Unicode case mapping and trimming, independent of the process locale: full mappings of the
// root locale, and the Unicode White_Space property. Invalid UTF-8 never fails: an ill-formed
// sequence becomes U+FFFD before mapping.

#include <string>
#include <string_view>

namespace veilmark {

std::string to_lower_unicode(std::string_view utf8);
std::string to_upper_unicode(std::string_view utf8);

// Strips leading and trailing code points with the White_Space property.
std::string_view trim_unicode(std::string_view utf8);

}  // namespace veilmark

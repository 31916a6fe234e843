#pragma once
// Session pseudonyms: the same value always gets the same label within a session, different
// values of one code get consecutive numbers, and every label handed out is logged with its
// value so the mapping can be exported.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/detection/kinds.h"

namespace veilmark {

struct SessionEntry {
    std::string label;             // e.g. [EMAIL-1]
    std::string code;              // e.g. EMAIL
    std::string normalized_value;  // as compared: trimmed, lower-cased for some codes
    std::string raw_value;         // exactly as it was labelled, untrimmed
    std::string category;          // the detector kind's id, e.g. email
};

struct PseudonymMap {
    // Key: code, one NUL byte, normalised value. Value: the label.
    std::unordered_map<std::string, std::string> labels;
    // Key: the label.
    std::unordered_map<std::string, SessionEntry> log;
    // Key: the code. Value: the highest number handed out for it.
    std::unordered_map<std::string, std::size_t> counters;
};

// The code a kind's labels carry; both user-path kinds share "USER".
std::string_view label_code(DetectorKind kind);

// The value as labels compare it: trimmed of Unicode white space, and lower-cased for the codes
// whose values ignore letter case (host names, e-mail addresses, user names).
std::string normalize_pseudonym_value(std::string_view value, std::string_view code);

// The session label of `value` under `kind`, handing out and logging a new one when the
// normalised value has none yet.
std::string assign_labels(PseudonymMap& pseudonyms, std::string_view value, DetectorKind kind);

// A field as it must stand in a line of comma-separated values.
std::string csv_escape_field(std::string_view field);

}  // namespace veilmark

/*
 * Hands out labels such as [IP-1] and keeps them in the caller's `PseudonymMap`. `assign_labels`
 * takes the code of the kind, normalises the value and looks the pair up; on a miss it raises that
 * code's counter and records the new label in both `labels` and `log`. Numbering therefore follows
 * the order of the calls.
 */
#include "core/redaction/pseudonyms.h"

#include <array>

#include "base/unicode_text.h"
#include "core/detection/kinds.h"

namespace veilmark {

namespace {

// Indexed by DetectorKind.
constexpr std::array<std::string_view, kDetectorKindCount> kLabelCodes = {
    "KEY",   "JWT",  "AWSKEY", "AWSSECRET", "GHTOKEN", "STRIPE", "APIKEY", "SLACK", "GKEY",
    "AUTH",  "HASH", "SID",    "PW",        "CONN",    "IP",     "IP6",    "MAC",   "HOST",
    "EMAIL", "UNC",  "PARAM",  "UUID",      "IBAN",    "CARD",   "PHONE",  "USER",  "USER",
};
static_assert(kLabelCodes.size() == kDetectorKindCount);

bool code_ignores_case(std::string_view code) {
    return code == "HOST" || code == "EMAIL" || code == "USER";
}

}  // namespace

std::string_view label_code(DetectorKind kind) {
    return kLabelCodes[static_cast<std::size_t>(kind)];
}

std::string normalize_pseudonym_value(std::string_view value, std::string_view code) {
    const std::string_view trimmed = trim_unicode(value);
    if (code_ignores_case(code)) return to_lower_unicode(trimmed);
    return std::string(trimmed);
}

std::string assign_labels(PseudonymMap& pseudonyms, std::string_view value, DetectorKind kind) {
    const std::string_view code = label_code(kind);
    std::string normalized = normalize_pseudonym_value(value, code);

    std::string key;
    key.reserve(code.size() + 1 + normalized.size());
    key.append(code);
    // Without the separator, code IP with value "6a" and code IP6 with value "a" would share one
    // key.
    key.push_back('\0');
    key.append(normalized);

    // A repeat leaves the log untouched, so the entry keeps the raw value and category of the
    // first sighting, even when a later one differs in case or comes from another kind with the
    // same code.
    if (auto it = pseudonyms.labels.find(key); it != pseudonyms.labels.end()) return it->second;

    // A code not seen before starts at 0, so its first label carries number 1.
    std::size_t& counter = pseudonyms.counters[std::string(code)];
    counter += 1;
    std::string label = "[";
    label.append(code);
    label.push_back('-');
    label.append(std::to_string(counter));
    label.push_back(']');

    // `label` is copied here because the log and the return value still need it.
    pseudonyms.labels.emplace(std::move(key), label);
    pseudonyms.log.insert_or_assign(label, SessionEntry{
                                               .label = label,
                                               .code = std::string(code),
                                               .normalized_value = std::move(normalized),
                                               .raw_value = std::string(value),
                                               .category = std::string(detector_kind_id(kind)),
                                           });
    return label;
}

std::string csv_escape_field(std::string_view field) {
    // A carriage return alone does not force quoting.
    if (field.find_first_of(",\"\n") == std::string_view::npos) return std::string(field);
    std::string out;
    out.reserve(field.size() + 2);
    out.push_back('"');
    for (const char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace veilmark

/*
 * Carries out the session requests on one PseudonymMap that the caller owns: relabel resolves the
 * category first and then hands the value to assign_labels, session_clear resets the tables, and
 * session_csv only reads the log.
 */
#include "core/redaction/session_mapping.h"

#include <optional>
#include <vector>

#include "core/detection/kinds.h"
#include "core/redaction/orderings.h"

namespace veilmark {

std::expected<std::string, std::string> relabel(PseudonymMap& pseudonyms, std::string_view value,
                                                std::string_view category) {
    const std::optional<DetectorKind> kind = detector_kind_from_id(category);
    if (!kind) return std::unexpected(std::string("unknown category"));
    return assign_labels(pseudonyms, value, *kind);
}

void session_clear(PseudonymMap& pseudonyms) {
    // clear() keeps the buckets, so a busy session does not reallocate after a reset.
    pseudonyms.labels.clear();
    pseudonyms.log.clear();
    pseudonyms.counters.clear();
}

std::string session_csv(const PseudonymMap& pseudonyms) {
    // Pointers into the log, so sorting moves no strings; they stay valid because nothing changes
    // the map meanwhile.
    std::vector<const SessionEntry*> rows;
    rows.reserve(pseudonyms.log.size());
    for (const auto& [label, entry] : pseudonyms.log) rows.push_back(&entry);
    sort_session_rows(rows);

    std::string out = "label,category,value";
    for (const SessionEntry* e : rows) {
        // The line break goes before each row, so an empty log gives the header alone.
        out.push_back('\n');
        out += csv_escape_field(e->label);
        out.push_back(',');
        out += csv_escape_field(e->category);
        out.push_back(',');
        out += csv_escape_field(e->raw_value);
    }
    return out;
}

}  // namespace veilmark

/*
 * Pins down two orderings that must not depend on chance: detector matches within a line and
 * session rows by label. Each test feeds a shuffled list and compares the full resulting order.
 */
#include "core/redaction/orderings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace veilmark {
namespace {

DetectorMatch match_at(std::size_t start, Severity severity, std::string id) {
    return DetectorMatch{.detector_id = std::move(id),
                         .kind = DetectorKind::Ipv4,
                         .severity = severity,
                         .start = start,
                         .end = start + 4,
                         .value = {}};
}

TEST(SortDetectorMatches, StartThenSeverityDescendingThenInputOrder) {
    std::vector<DetectorMatch> m = {
        match_at(9, Severity::Secret, "late"),
        match_at(5, Severity::Identifier, "ident-first"),
        match_at(5, Severity::Secret, "secret"),
        match_at(5, Severity::Identifier, "ident-second"),
        match_at(0, Severity::Contextual, "early"),
    };
    // The two Identifier matches at 5 tie on both keys, so only a sort that keeps input order
    // passes.
    sort_detector_matches(m);
    std::vector<std::string> ids;
    for (const auto& x : m) ids.push_back(x.detector_id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"early", "secret", "ident-first", "ident-second", "late"}));
}

TEST(SortSessionRows, ByteOrderOfLabels) {
    const std::vector<std::string> labels = {"[EMAIL-2]", "[IP6-1]",  "[EMAIL-10]", "[IP-1]",
                                             "[EMAIL-1]", "[IBAN-1]", "[AWSKEY-1]", "[AUTH-1]"};
    std::vector<SessionEntry> entries;
    for (const auto& l : labels) {
        SessionEntry e;
        e.label = l;
        entries.push_back(e);
    }
    // The pointers refer into `entries`, so they are taken after it has stopped growing; a later
    // push_back could move its elements.
    std::vector<const SessionEntry*> rows;
    for (const auto& e : entries) rows.push_back(&e);
    sort_session_rows(rows);
    std::vector<std::string> got;
    for (const auto* r : rows) got.push_back(r->label);
    // '0' sorts before ']', which puts "[EMAIL-10]" ahead of "[EMAIL-1]"; '-' before '6' puts
    // "[IP-1]" ahead of "[IP6-1]".
    EXPECT_EQ(got, (std::vector<std::string>{"[AUTH-1]", "[AWSKEY-1]", "[EMAIL-10]", "[EMAIL-1]",
                                             "[EMAIL-2]", "[IBAN-1]", "[IP-1]", "[IP6-1]"}));
}

}  // namespace
}  // namespace veilmark

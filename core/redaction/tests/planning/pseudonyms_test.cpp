/*
 * Exercises the pseudonym map of a redaction session: values go in through assign_labels or
 * relabel, come back as bracketed labels, and leave as rows of session_csv. The map holds three
 * pieces of state that must agree: labels for values already seen, a counter per code, and a log
 * keyed by label. Many checks depend on call order, because the first sighting of a value fixes
 * its number, category and raw text. Each test therefore starts from its own map.
 */
#include "core/redaction/pseudonyms.h"

#include <gtest/gtest.h>

#include <string>

#include "core/redaction/session_mapping.h"

namespace veilmark {
namespace {

TEST(AssignLabels, SameValueSameLabelNewValuesCountUp) {
    PseudonymMap map;
    EXPECT_EQ(assign_labels(map, "alice@corp.io", DetectorKind::Email), "[EMAIL-1]");
    EXPECT_EQ(assign_labels(map, "bob@corp.io", DetectorKind::Email), "[EMAIL-2]");
    EXPECT_EQ(assign_labels(map, "alice@corp.io", DetectorKind::Email), "[EMAIL-1]");
    // Three calls leave two entries, because the repeated address reuses its label without adding
    // to the log or advancing the counter. Counters are keyed by the bare code, the log by the
    // whole label with its brackets.
    EXPECT_EQ(map.log.size(), 2u);
    EXPECT_EQ(map.counters.at("EMAIL"), 2u);

    const SessionEntry& e = map.log.at("[EMAIL-2]");
    EXPECT_EQ(e.code, "EMAIL");
    EXPECT_EQ(e.category, "email");
    EXPECT_EQ(e.raw_value, "bob@corp.io");
}

TEST(AssignLabels, NormalisationTrimsAlwaysAndFoldsCaseOnlyForHostEmailUser) {
    struct Case {
        const char* name;
        DetectorKind kind;
        const char* first;
        const char* second;
        bool same_label;
    };
    // The accented pair is the UTF-8 for upper and lower case E acute, so folding has to go beyond
    // ASCII. The no-break space sits in a literal of its own because a hex escape takes every hex
    // digit that follows, and would otherwise swallow the start of the address.
    const Case kCases[] = {
        {"email case", DetectorKind::Email, "Alice@Corp.IO", "alice@corp.io", true},
        {"email spaces", DetectorKind::Email, "  alice@corp.io\t", "alice@corp.io", true},
        {"host case", DetectorKind::Hostname, "DB01.Corp.io", "db01.corp.io", true},
        {"user non-ascii case", DetectorKind::MacHomePath, "\xC3\x89LODIE", "\xC3\xA9lodie", true},
        {"jwt keeps case", DetectorKind::Jwt, "eyJhbGciOiJ.aaaa.bbbb", "eyjhbgcioij.aaaa.bbbb",
         false},
        {"jwt still trims", DetectorKind::Jwt, " eyJx.y.z ", "eyJx.y.z", true},
        {"no-break space is white space", DetectorKind::Ipv4,
         "\xC2\xA0"
         "10.0.0.1",
         "10.0.0.1", true},
    };
    for (const Case& c : kCases) {
        // A fresh map per case keeps earlier rows from having already labelled the value under
        // test.
        PseudonymMap map;
        const std::string a = assign_labels(map, c.first, c.kind);
        const std::string b = assign_labels(map, c.second, c.kind);
        EXPECT_EQ(a == b, c.same_label) << c.name << ": " << a << " vs " << b;
    }
}

TEST(AssignLabels, CodesNumberIndependentlyAndUserPathsShareOne) {
    PseudonymMap map;
    for (int i = 1; i <= 9; ++i)
        assign_labels(map, "10.0.0." + std::to_string(i), DetectorKind::Ipv4);
    // The tenth address shows the number growing to two digits, while the IPv6 value still starts
    // at 1 under its own code.
    EXPECT_EQ(assign_labels(map, "10.0.0.10", DetectorKind::Ipv4), "[IP-10]");
    EXPECT_EQ(assign_labels(map, "fe80::1", DetectorKind::Ipv6), "[IP6-1]");

    // Both path kinds share the USER code and fold case, so the second call finds the first entry.
    // That entry keeps the category and spelling of the first sighting.
    EXPECT_EQ(assign_labels(map, "Jdoe", DetectorKind::WindowsProfilePath), "[USER-1]");
    EXPECT_EQ(assign_labels(map, "jdoe", DetectorKind::MacHomePath), "[USER-1]");
    EXPECT_EQ(map.log.at("[USER-1]").category, "windowsProfilePath");
    EXPECT_EQ(map.log.at("[USER-1]").raw_value, "Jdoe");
}

TEST(AssignLabels, EmptyAndBlankValuesAreLabelledAndKeepTheirRawText) {
    PseudonymMap map;
    // Blank text trims to the same empty key as the empty string, so both get one label and the
    // raw text stays that of the first call.
    EXPECT_EQ(assign_labels(map, "", DetectorKind::Uuid), "[UUID-1]");
    EXPECT_EQ(assign_labels(map, "   ", DetectorKind::Uuid), "[UUID-1]");
    EXPECT_EQ(map.log.at("[UUID-1]").raw_value, "");
    EXPECT_EQ(map.log.at("[UUID-1]").normalized_value, "");

    // Needs a second map: in the first one the empty key is already taken, so the blank raw text
    // would not be recorded.
    PseudonymMap other;
    assign_labels(other, " \t ", DetectorKind::Uuid);
    EXPECT_EQ(other.log.at("[UUID-1]").raw_value, " \t ");
}

TEST(AssignLabels, ClearRestartsNumbering) {
    PseudonymMap map;
    assign_labels(map, "a@corp.io", DetectorKind::Email);
    assign_labels(map, "b@corp.io", DetectorKind::Email);
    session_clear(map);
    EXPECT_TRUE(map.labels.empty());
    EXPECT_TRUE(map.log.empty());
    EXPECT_TRUE(map.counters.empty());
    // This address was number 2 before the clear. A surviving label would give 2 again and a
    // surviving counter 3, so getting 1 shows both were reset.
    EXPECT_EQ(assign_labels(map, "b@corp.io", DetectorKind::Email), "[EMAIL-1]");
}

TEST(CsvEscapeField, QuotesOnlyForCommaQuoteAndLineFeed) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Inner quotes are doubled and the field is then wrapped, so a lone quote becomes four. A
    // carriage return by itself does not cause quoting.
    const Case kCases[] = {
        {"plain value", "plain value"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "carriage\rreturn"},
    };
    for (const Case& c : kCases) EXPECT_EQ(csv_escape_field(c.in), c.out) << c.in;
}

TEST(SessionCsv, HeaderOnlyForFreshOrClearedSession) {
    PseudonymMap map;
    EXPECT_EQ(session_csv(map), "label,category,value");
    assign_labels(map, "x@corp.io", DetectorKind::Email);
    session_clear(map);
    EXPECT_EQ(session_csv(map), "label,category,value");
}

TEST(SessionCsv, RowsInLabelByteOrderWithRawValuesQuoted) {
    PseudonymMap map;
    // Ten addresses are needed to bring out byte order: after the shared "[EMAIL-1", the '0' of
    // label 10 sorts before the ']' of label 1.
    for (int i = 1; i <= 10; ++i) {
        // Appended piecewise: "literal" + std::string&& trips a false -Wrestrict in g++ 12.
        std::string value = "u";
        value += std::to_string(i);
        value += "@corp.io";
        assign_labels(map, value, DetectorKind::Email);
    }
    assign_labels(map, " pa,ss\"word ", DetectorKind::PasswordInContext);
    assign_labels(map, "Bearer\r", DetectorKind::AuthHeader);

    const std::string want =
        "label,category,value\n"
        "[AUTH-1],authHeader,Bearer\r\n"
        "[EMAIL-10],email,u10@corp.io\n"
        "[EMAIL-1],email,u1@corp.io\n"
        "[EMAIL-2],email,u2@corp.io\n"
        "[EMAIL-3],email,u3@corp.io\n"
        "[EMAIL-4],email,u4@corp.io\n"
        "[EMAIL-5],email,u5@corp.io\n"
        "[EMAIL-6],email,u6@corp.io\n"
        "[EMAIL-7],email,u7@corp.io\n"
        "[EMAIL-8],email,u8@corp.io\n"
        "[EMAIL-9],email,u9@corp.io\n"
        "[PW-1],passwordInContext,\" pa,ss\"\"word \"";
    EXPECT_EQ(session_csv(map), want);
}

TEST(Relabel, CategoryMustBeAnExactKindId) {
    PseudonymMap map;
    const auto bad = relabel(map, "a@corp.io", "Email");
    // Stops the test on failure, since the next line reads the error.
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "unknown category");
    EXPECT_TRUE(map.log.empty());

    EXPECT_EQ(relabel(map, "a@corp.io", "email"), "[EMAIL-1]");
    EXPECT_EQ(relabel(map, "a@corp.io", "email"), "[EMAIL-1]");
    EXPECT_EQ(relabel(map, "S-1-5-21-1-2-3-4", "windowsSID"), "[SID-1]");
    EXPECT_EQ(relabel(map, "x", "windowsProfilePath"), "[USER-1]");
    EXPECT_FALSE(relabel(map, "x", "").has_value());
    EXPECT_FALSE(relabel(map, "x", "email ").has_value());
    // Four accepted calls with one repeat leave three entries; the rejected categories add none.
    EXPECT_EQ(map.log.size(), 3u);
}

}  // namespace
}  // namespace veilmark

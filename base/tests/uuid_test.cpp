/*
 * Checks that generated ids have the right shape and do not repeat, and that parsing accepts a
 * fixed set of spellings and refuses near misses. The two halves meet in the canonical form, lower
 * case with hyphens: generated ids must already be in it, and each accepted spelling must come out
 * in it.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace veilmark {
namespace {

TEST(Uuid, FreshIdsAreVersion4LowerCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        // Index 14 is 8 + 1 + 4 + 1, the first digit of the third group, which holds the version.
        EXPECT_EQ(id[14], '4');
        // Index 19 opens the fourth group. Its top two bits are fixed at 10, which leaves only the
        // digits 8, 9, a and b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(parse_uuid(id), id);
        seen.insert(id);
    }
    // The set drops duplicates, so one repeated id would leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, EveryStandardFormParsesToTheCanonicalOne) {
    constexpr const char* kCanonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        const char* text;
        bool valid;
    };
    // Hex digits may be in either case, even mixed. Braces and the urn:uuid: prefix each go with
    // the hyphenated form only, and they do not combine.
    const Case kCases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5bd9cb469fa16570867728950e", true},
        {"0F8FAD5BD9CB469FA16570867728950e", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"{0F8FAD5B-d9cb-469f-A165-70867728950E}", true},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E", true},

        {"", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},     // one digit short
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},   // one digit long
        {"0f8fad5bd9cb469fa16570867728950", false},         // 31 digits
        {"0f8fad5bxd9cb-469f-a165-70867728950e", false},    // a letter for a hyphen
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},    // not a hex digit
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false},    // hyphen one place late
        {"0f8fad5b-d9cb-469fa165-70867728950e-", false},    // hyphen moved to the end
        {"0f8fad5b-d9cb-469f-a165-70867728950e ", false},   // trailing space
        {"+f8fad5b-d9cb-469f-a165-70867728950e", false},    // a sign is not a digit
        {"{0f8fad5bd9cb469fa16570867728950e}", false},      // braces around the bare form
        {"{0f8fad5b-d9cb-469f-a165-70867728950e", false},   // unclosed brace
        {"(0f8fad5b-d9cb-469f-a165-70867728950e)", false},  // other brackets
        {"urn:uuid:0f8fad5bd9cb469fa16570867728950e", false},
        {"urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"{urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false},
    };
    for (const Case& c : kCases) {
        const auto parsed = parse_uuid(c.text);
        // The result is compared without unwrapping it: an empty one is unequal to the text, so a
        // wrongly refused form fails the test instead of being dereferenced.
        if (c.valid) {
            EXPECT_EQ(parsed, kCanonical) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
}

}  // namespace
}  // namespace veilmark

/*
 * Checks case mapping and trimming on raw UTF-8 bytes, including text whose length changes,
 * ill-formed input and characters that only look like white space.
 */
#include "base/unicode_text.h"

#include <gtest/gtest.h>

namespace veilmark {
namespace {

TEST(UnicodeText, CaseMappingUsesFullRootMappings) {
    struct Case {
        const char* in;
        const char* lower;
        const char* upper;
    };
    // Byte length is not kept: the two bytes C4 B0 lower-case to the three bytes 69 CC 87, so a
    // result may need more room than its input.
    const Case kCases[] = {
        {"Admin@Example.COM", "admin@example.com", "ADMIN@EXAMPLE.COM"},
        {"STRASSE", "strasse", "STRASSE"},
        {"stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRASSE"},                                                   // ß upper-cases to SS
        {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                         // İ lower-cases to i + dot
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},  // ΣΑ
        {"", "", ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(to_lower_unicode(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper_unicode(c.in), c.upper) << c.in;
    }
}

TEST(UnicodeText, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split because a hex escape swallows every hex digit after it, and B is one.
    // The byte FF never occurs in valid UTF-8.
    EXPECT_EQ(to_lower_unicode("A\xFF"
                               "B"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(UnicodeText, TrimStripsUnicodeWhiteSpaceOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Only the ends are trimmed, so the space inside "a b" stays, and all-blank text becomes
    // empty.
    const Case kCases[] = {
        {"  abc \t\n", "abc"},
        {"\xC2\xA0"
         "abc"
         "\xE3\x80\x80",
         "abc"},  // no-break space, ideographic space
        {"\xE2\x80\x8B"
         "abc",
         "\xE2\x80\x8B"
         "abc"},  // zero-width space is not White_Space
        {" a b ", "a b"},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : kCases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace veilmark

/*
 * Feeds lines of text with swapped look-alike characters through settle_lookalikes and compares
 * the text that comes out. A line is turned into one EngineChar per character, edited in place,
 * then read back as a string, while the boxes are checked to be unchanged. Each table pairs
 * readings that must be repaired with near misses that must come back untouched, so both a missed
 * repair and an overeager one fail. The IBAN samples are built with the product's own validator,
 * which makes these tests depend on is_valid_iban as well.
 */
#include "ocr_engine/lookalikes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/validators.h"

namespace veilmark::ocr_engine {
namespace {

// Works for ASCII only: each char becomes one code point with a box 8 wide, and the result is
// narrowed back to char.
std::string settled(const std::string& text) {
    std::vector<EngineChar> chars;
    std::int32_t x = 0;
    for (const char c : text) {
        chars.push_back({static_cast<char32_t>(c), {x, 0, x + 8, 16}});
        x += 8;
    }
    // The copy has to be taken before the call, which edits chars in place. The loop below indexes
    // it by the new size, so it relies on the line not growing.
    const std::vector<EngineChar> before = chars;
    settle_lookalikes(chars);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        EXPECT_EQ(chars[i].rect, before[i].rect);
        out.push_back(static_cast<char>(chars[i].ch));
    }
    return out;
}

// A valid IBAN of the country and account: the check digits are found by the validator itself.
std::string iban(const std::string& country, const std::string& account) {
    // Tries 00 to 99 in order and returns the first pair that validates; 7 is tried as "07",
    // because the check field is always two digits wide.
    for (int check = 0; check < 100; ++check) {
        const std::string digits{static_cast<char>('0' + check / 10),
                                 static_cast<char>('0' + check % 10)};
        if (is_valid_iban(country + digits + account)) return country + digits + account;
    }
    // ADD_FAILURE does not stop the test, so the caller gets an empty string and has to assert on
    // it before indexing into it.
    ADD_FAILURE() << "no check digits";
    return {};
}

// The word between two pieces of a line.
std::string around(std::string_view before, std::string_view word, std::string_view after) {
    std::string line(before);
    line.append(word).append(after);
    return line;
}

// Takes the text by value, so calls can be nested to swap several characters without touching the
// sample. An index past the end makes replace throw.
std::string with(std::string text, std::size_t at, char c) {
    text.replace(at, 1, 1, c);
    return text;
}

TEST(SettleLookalikes, HexValuesHoldOnlyHexDigits) {
    const std::string uuid = std::string("b1a5c5e6-e2b7") + "-44b3-a62c-b491a4f933d0";
    const std::string mac = std::string("1c:16:a0") + ":0a:46:9f";
    struct Case {
        std::string line, expected;
    };
    const Case kCases[] = {
        {around("id ", with(with(uuid, 1, 'l'), 35, 'O'), " ok"), around("id ", uuid, " ok")},
        {around("(", with(uuid, 1, 'I'), "),"), around("(", uuid, "),")},
        {around("uuid:", with(uuid, 1, 'I'), ""), around("uuid:", uuid, "")},
        {around("mac ", with(mac, 0, 'l'), ","), around("mac ", mac, ",")},
        {with(with(mac, 2, '-'), 5, '-'), with(with(mac, 2, '-'), 5, '-')},
        // A letter that looks like no hex digit, and separators that do not match.
        {with(with(uuid, 1, 'l'), 4, 'g'), with(with(uuid, 1, 'l'), 4, 'g')},
        {with(with(mac, 0, 'l'), 2, '-'), with(with(mac, 0, 'l'), 2, '-')},
        {around("API_TOKEN=", with(uuid, 1, 'l'), ""), around("API_TOKEN=", uuid, "")},
        {around("x", with(uuid, 1, 'l'), ""), around("x", with(uuid, 1, 'l'), "")},
        {around("", with(uuid, 1, 'l'), "-2"), around("", with(uuid, 1, 'l'), "-2")},
        {around("at:", with(mac, 0, 'l'), ""), around("at:", with(mac, 0, 'l'), "")},
        {"session bl", "session bl"},
    };
    for (const Case& c : kCases) EXPECT_EQ(settled(c.line), c.expected) << c.line;
}

TEST(SettleLookalikes, CapitalsRunsReadTheirLowerLAsI) {
    const std::string id = std::string("AIDA35Y5") + "IVE8NDUV0881";
    struct Case {
        std::string line, expected;
    };
    // Indexes 1 and 8 of the id are both I, so either or both may arrive as l. The y at index 5
    // replaces a digit and blocks the repair of the l as well. ABCDEFGl has eight characters and
    // stays as it is.
    const Case kCases[] = {
        {around("user ", with(id, 1, 'l'), ""), around("user ", id, "")},
        {around("", with(with(id, 1, 'l'), 8, 'l'), "."), around("", id, ".")},
        // Other lower-case letters make it a mixed-case word; too short says nothing.
        {with(with(id, 1, 'l'), 5, 'y'), with(with(id, 1, 'l'), 5, 'y')},
        {"ABCDEFGl", "ABCDEFGl"},
        {"Hello world", "Hello world"},
    };
    for (const Case& c : kCases) EXPECT_EQ(settled(c.line), c.expected) << c.line;
}

TEST(SettleLookalikes, AnIbanTakesTheOneReadingWhoseCheckHolds) {
    const std::string valid = iban("NL", std::string("ABNA") + "0417164300");
    const std::string wide = iban("GB", std::string("WEST") + "10203040506070");
    ASSERT_FALSE(valid.empty());
    ASSERT_FALSE(wide.empty());
    // The letter that looks like one of the check digits.
    const std::string letters = "OIZ??SG?B?";
    // The string is indexed by digit: 0 gives O, 1 gives I, 8 gives B, and a question mark means
    // no look-alike. The second check digit is used when the first has none, and the assert below
    // stops the test if neither has one.
    const std::size_t check_digit = letters[wide[2] - '0'] != '?' ? 2 : 3;
    const char check_letter = letters[wide[check_digit] - '0'];
    ASSERT_NE(check_letter, '?');
    struct Case {
        const char* name;
        std::string line, expected;
    };
    const Case kCases[] = {
        {"a valid one", valid, valid},
        {"an O for a 0", around("IBAN ", with(valid, 17, 'O'), " EUR"),
         around("IBAN ", valid, " EUR")},
        {"a letter among the check digits", with(wide, check_digit, check_letter), wide},
        {"a lower-case letter", with(wide, 4, 'w'), wide},
        {"a lower-case l for a 1", with(valid, 12, 'l'), valid},
        {"two look-alikes", with(with(wide, 9, 'O'), 11, 'O'), wide},
        // Two other readings hold with two changes as well: none is sure.
        {"two look-alikes, more than one way", with(with(wide, 8, 'I'), 9, 'O'),
         with(with(wide, 8, 'I'), 9, 'O')},
        {"three look-alikes", with(with(with(wide, 8, 'I'), 9, 'O'), 11, 'O'),
         with(with(with(wide, 8, 'I'), 9, 'O'), 11, 'O')},
        {"too short for an IBAN", with(valid, 17, 'O').substr(0, 14),
         with(valid, 17, 'O').substr(0, 14)},
    };
    for (const Case& c : kCases) EXPECT_EQ(settled(c.line), c.expected) << c.name;
}

}  // namespace
}  // namespace veilmark::ocr_engine

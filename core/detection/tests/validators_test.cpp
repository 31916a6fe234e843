/*
 * Checks the validators with tables of texts and expected verdicts, all run through one helper
 * that takes the validator as a function pointer. The tables sit on the edges of each rule: one
 * piece too many, one digit too long, one character changed. The two parsing functions that return
 * more than a verdict are checked separately, beside the validator they serve.
 */
#include "core/detection/validators.h"

#include <gtest/gtest.h>

#include <string>

namespace veilmark {
namespace {

// The text is an owning string because one IBAN case is built by concatenation.
struct Case {
    std::string text;
    bool valid;
};

void expect_all(bool (*validator)(std::string_view), std::initializer_list<Case> cases,
                const char* name) {
    for (const Case& c : cases)
        EXPECT_EQ(validator(c.text), c.valid) << name << "(\"" << c.text << "\")";
}

// Leading zeros pass and are read as decimal while a piece has at most three digits; 0004 fails on
// its length although its value would fit.
TEST(Validators, Ipv4) {
    expect_all(is_valid_ipv4,
               {{"0.0.0.0", true},
                {"255.255.255.255", true},
                {"010.001.000.009", true},
                {"256.1.1.1", false},
                {"1.2.3", false},
                {"1.2.3.4.5", false},
                {"1..3.4", false},
                {"1.2.3.0004", false},
                {"", false},
                {"1.2.3.4.", false},
                {"a.b.c.d", false},
                {"1.2.3.-4", false}},
               "is_valid_ipv4");
    EXPECT_EQ(ipv4_to_u32("192.168.1.2"), (192u << 24) + (168u << 16) + (1u << 8) + 2u);
    EXPECT_EQ(ipv4_to_u32("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_FALSE(ipv4_to_u32("1.2.3").has_value());
}

// A "::" has to stand for at least one group, so seven groups beside it pass and eight do not. An
// embedded IPv4 address counts as two: six groups before it make eight, seven make nine.
TEST(Validators, Ipv6) {
    expect_all(is_valid_ipv6,
               {{"::", true},
                {"::1", true},
                {"1:2:3:4:5:6:7:8", true},
                {"1:2:3:4:5:6:7", false},
                {"1:2:3:4:5:6:7::", true},
                {"1:2:3:4:5:6:7:8::", false},
                {"1::2::3", false},
                {":::", false},
                {"12345::1", false},
                {"::ffff:192.0.2.1", true},
                {"1:2:3:4:5:6:192.0.2.1", true},
                {"1:2:3:4:5:6:7:192.0.2.1", false},
                {"::ffff:192.0.2.256", false},
                {"fe80", false},
                {"1:2:3:4:5:6:7:8:", false},
                {"g::1", false}},
               "is_valid_ipv6");
    // An empty side is valid with no groups, which is what lets "::" and "::1" pass. A side that
    // still contains "::" is invalid, because the caller has to split there first.
    const Ipv6Groups empty = count_ipv6_groups("");
    EXPECT_TRUE(empty.valid);
    EXPECT_EQ(empty.count, 0u);
    const Ipv6Groups with_ipv4 = count_ipv6_groups("ffff:1.2.3.4");
    EXPECT_TRUE(with_ipv4.valid);
    EXPECT_EQ(with_ipv4.count, 3u);
    EXPECT_FALSE(count_ipv6_groups("1::2").valid);
}

// Only the last label is compared, whole and without regard to case: db.internal passes although
// db is a listed extension, and x.woff3 passes because woff3 is not listed.
TEST(Validators, Hostname) {
    expect_all(is_plausible_hostname,
               {{"report.pdf", false},
                {"data.JSON", false},
                {"backup.tar.gz", false},
                {"corp.example.com", true},
                {"db.internal", true},
                {"pdf", false},
                {"localhost", true},
                {"x.woff2", false},
                {"x.woff3", true}},
               "is_plausible_hostname");
}

// The text one digit short has 21 characters and passes the length and character tests, so the
// remainder has to reject it. The next one has 14 characters and the zero-padded one 35, just
// outside the range of 15 to 34. Spaces are dropped, but a tab is not.
TEST(Validators, Iban) {
    expect_all(is_valid_iban,
               {{"GB82WEST12345698765432", true},
                {"GB82 WEST 1234 5698 7654 32", true},
                {"gb82west12345698765432", true},
                {"GB82WEST12345698765433", false},
                {"GB83WEST12345698765432", false},
                {"GB82WEST1234569876543", false},
                {"GB82WEST123456", false},
                {"GB82\tWEST12345698765432", false},
                {"12GBWEST12345698765432", false},
                {"GB82WEST1234569876543" + std::string(14, '0'), false}},
               "is_valid_iban");
}

// Zeros give a sum of 0, which passes the checksum, so the zero cases test the length alone: 12
// and 20 digits fail, 13 pass. The 11-digit number also has a correct checksum and fails only for
// being short.
TEST(Validators, CardNumber) {
    expect_all(is_valid_card_number,
               {{"4111111111111111", true},
                {"4111 1111 1111 1111", true},
                {"4111-1111-1111-1111", true},
                {"4111111111111112", false},
                {"000000000000", false},
                {"00000000000000000000", false},
                {"0000000000000", true},
                {"79927398713", false},
                {"", false}},
               "is_valid_card_number");
}

// The names are compared exactly, so another case or one extra letter makes an ordinary user name.
TEST(Validators, UserNames) {
    expect_all(is_real_mac_user, {{"Shared", false}, {"shared", true}, {"alice", true}},
               "is_real_mac_user");
    expect_all(is_real_windows_user,
               {{"Public", false},
                {"Default", false},
                {"All Users", false},
                {"Default User", false},
                {"Default Users", true},
                {"public", true},
                {"jdoe", true}},
               "is_real_windows_user");
}

}  // namespace
}  // namespace veilmark

// Base64 written at once and in pieces.

#include "app/commands/base64.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace veilmark::app {
namespace {

// A view and not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Base64, StandardAlphabetWithPaddingAtOnceAndInPieces) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // The inputs cover lengths that leave 0, 1 and 2 bytes after the last full group of three,
    // giving no, two and one padding signs. The last row reaches the alphabet's final two
    // characters: fb ff bf splits into the six-bit values 62, 63, 62, 63, written "+/+/".
    const Case kCases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const Case& c : kCases) {
        // The leading "x" shows that the appender adds to the text already there.
        std::string expected = "x";
        expected += c.out;
        EXPECT_EQ(base64_encode(bytes_of(c.in)), c.out) << c.in;
        EXPECT_EQ(base64_length(c.in.size()), c.out.size()) << c.in;
        // Every way of cutting the input in three pieces gives the same text.
        for (std::size_t a = 0; a <= c.in.size(); ++a) {
            // Starting at `a` allows empty pieces; six bytes give 28 cuts.
            for (std::size_t b = a; b <= c.in.size(); ++b) {
                std::string out = "x";
                Base64Appender appender(out);
                appender.append(bytes_of(c.in.substr(0, a)));
                appender.append(bytes_of(c.in.substr(a, b - a)));
                appender.append(bytes_of(c.in.substr(b)));
                appender.finish();
                EXPECT_EQ(out, expected) << c.in << " cut at " << a << ", " << b;
                // Counts input bytes, not characters written.
                EXPECT_EQ(appender.taken(), c.in.size());
            }
        }
    }
}

}  // namespace
}  // namespace veilmark::app

/*
 * Draws small pages of letter stems, runs restore_underscores over a matching list of characters
 * and reads the list back as text. The call edits the list in place: a space with a fitting stroke
 * below it becomes an underscore, and two spaces over one stroke become a single character. The
 * remaining cases show similar ink, wider gaps or too short a line, and the text must stay as it
 * was.
 */
#include "ocr_engine/underscores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr_engine/tests/models/page_fixture.h"

namespace veilmark::ocr_engine {
namespace {

using testing::Mark;
using testing::Page;

constexpr std::int32_t kTop = 10;
constexpr std::int32_t kBottom = 30;

// "sk live" read with 8-pixel characters from x 40, letters drawn as stems on rows 12..27, the
// space at 56..64; what else the page shows comes from the case's marks.
std::vector<EngineChar> sk_live() {
    std::vector<EngineChar> chars;
    std::int32_t x = 40;
    for (const char32_t ch : std::u32string(U"sk live")) {
        // Boxes are half-open and touch, so the seven characters fill 40..96, the line rectangle
        // passed below, and the space is chars[2].
        chars.push_back({ch, {x, kTop, x + 8, kBottom}});
        x += 8;
    }
    return chars;
}

std::string restored(const std::vector<Mark>& marks) {
    Page page(200, 60);
    std::vector<EngineChar> chars = sk_live();
    for (const EngineChar& c : chars)
        if (c.ch != U' ') page.ink(c.rect.left + 1, 12, c.rect.left + 3, 28);
    for (const Mark& m : marks) page.ink(m);
    restore_underscores(page.grey, {40, kTop, 96, kBottom}, chars);
    std::string s;
    for (const EngineChar& c : chars) s.push_back(static_cast<char>(c.ch));
    return s;
}

TEST(RestoreUnderscores, ASpaceWithALowStrokeUnderItAlone) {
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        const char* text;
    };
    // The first stroke takes 6 pixels of the 8-pixel gap, is one row thick and lies directly below
    // the stems, which end on row 27. Other cases vary its length, height, thickness or the ink
    // around it. On row 31 it is already below the character boxes, and the same stroke passes or
    // fails by what lies beneath it.
    const Case kCases[] = {
        {"an underscore under the gap", {{57, 28, 63, 29}}, "sk_live"},
        {"a bare gap", {}, "sk live"},
        {"an underline running on under the letters", {{40, 28, 96, 29}}, "sk live"},
        {"a letter's foot, with its stem over it", {{57, 28, 63, 29}, {59, 14, 61, 28}}, "sk live"},
        {"the top of a letter of the line below", {{57, 29, 63, 30}, {59, 30, 61, 40}}, "sk live"},
        {"a bar of the line below with its stem at one end",
         {{57, 29, 63, 30}, {57, 30, 58, 40}},
         "sk live"},
        {"a terminal's underscore just under the rows, the next line close below it",
         {{57, 31, 63, 32}, {40, 34, 96, 40}},
         "sk_live"},
        {"the top of a letter of the line below, just under the rows",
         {{57, 31, 63, 32}, {59, 32, 61, 40}},
         "sk live"},
        {"the round top of a letter of the line below, its sides just past the ends",
         {{57, 31, 63, 32}, {55, 32, 57, 40}, {63, 32, 65, 40}},
         "sk live"},
        {"a full stop", {{59, 27, 61, 29}}, "sk live"},
        {"a dash at the line's middle", {{57, 19, 63, 21}}, "sk live"},
        {"a stroke too thick for an underscore", {{57, 24, 63, 30}}, "sk live"},
    };
    for (const Case& c : kCases) EXPECT_EQ(restored(c.marks), c.text) << c.name;
}

TEST(RestoreUnderscores, OneUnderscoreReadAsTwoSpacesIsOne) {
    // "sk  live" with the gap's two spaces at 56..60 and 60..64.
    const auto two_spaces = [] {
        // Splits the gap at 60, so the two spaces together still cover 56..64.
        std::vector<EngineChar> chars = sk_live();
        chars[2].rect.right = 60;
        chars.insert(chars.begin() + 3, EngineChar{U' ', {60, kTop, 64, kBottom}});
        return chars;
    };
    // The list comes in by value and goes back with the text, so the caller's own list keeps its
    // spaces.
    const auto text_on = [&](const Page& page, std::vector<EngineChar> chars) {
        restore_underscores(page.grey, {40, kTop, 96, kBottom}, chars);
        std::string s;
        for (const EngineChar& c : chars) s.push_back(static_cast<char>(c.ch));
        return std::pair{s, chars};
    };
    Page page(200, 60);
    for (const EngineChar& c : sk_live())
        if (c.ch != U' ') page.ink(c.rect.left + 1, 12, c.rect.left + 3, 28);
    page.ink(57, 28, 63, 29);
    const auto [text, chars] = text_on(page, two_spaces());
    EXPECT_EQ(text, "sk_live");
    // The one character left spans both former spaces, 56..60 and 60..64.
    EXPECT_EQ(chars[2].rect, (EdgeRect{56, kTop, 64, kBottom}));

    // Three spaces are a wider gap than one underscore's.
    std::vector<EngineChar> three = two_spaces();
    // The added space has no width, so the spaces still cover 56..64 over the same stroke and
    // their number alone makes the difference.
    three.insert(three.begin() + 3, EngineChar{U' ', {60, kTop, 60, kBottom}});
    EXPECT_EQ(text_on(page, three).first, "sk   live");

    // A stroke two characters long under a wider gap is two underscores or more: it stays.
    Page wide(200, 60);
    std::vector<EngineChar> apart = sk_live();
    // The letters after the gap move by 16 and keep their width, and the space grows to 56..80.
    // The stroke drawn below is 21 pixels long against characters of 8.
    for (std::size_t k = 3; k < apart.size(); ++k) {
        apart[k].rect.left += 16;
        apart[k].rect.right += 16;
    }
    apart[2].rect.right = 80;
    for (const EngineChar& c : apart)
        if (c.ch != U' ') wide.ink(c.rect.left + 1, 12, c.rect.left + 3, 28);
    wide.ink(57, 28, 78, 29);
    EXPECT_EQ(text_on(wide, apart).first, "sk live");
}

TEST(RestoreUnderscores, LeavesShortLinesAlone) {
    Page page(200, 60);
    // The same stroke turns the space of the seven-character line into an underscore.
    page.ink(57, 28, 63, 29);
    // Three letters do not tell the width of a character.
    std::vector<EngineChar> short_line{{U'k', {48, kTop, 56, kBottom}},
                                       {U' ', {56, kTop, 64, kBottom}},
                                       {U'l', {64, kTop, 72, kBottom}}};
    restore_underscores(page.grey, {48, kTop, 72, kBottom}, short_line);
    EXPECT_EQ(short_line[1].ch, U' ');
}

}  // namespace
}  // namespace veilmark::ocr_engine

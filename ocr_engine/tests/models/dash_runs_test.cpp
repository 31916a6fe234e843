/*
 * Checks that runs of dashes in a recognised line are counted again from the ink on the page,
 * since the recogniser may join, miss or misread them. A case lists the characters as read with
 * their columns and the marks the page really shows; helpers turn the first into characters and
 * both into a grey page, and recount_dash_runs then edits the characters in place. Most cases
 * compare only the resulting text, while two tests also check the rectangles. Cases where the text
 * must stay as read matter as much as the corrected ones, because they keep other ink from turning
 * into dashes.
 */
#include "ocr_engine/dash_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr_engine/tests/models/page_fixture.h"

namespace veilmark::ocr_engine {
namespace {

using testing::Mark;
using testing::Page;

// The line's rows run from 10 to 30, so the middle is at 20. Marks meant as dashes cover rows 19
// to 21 around it; those meant as dots, bars or tails of other lines are placed away from it or
// given another shape.
constexpr std::int32_t kTop = 10;
constexpr std::int32_t kBottom = 30;

// A recognised line: each character with the columns the recogniser gave it. Letters are drawn
// as tall stems; what the page shows between them, and for a dot, a tilde or an equals sign, comes
// from the case's marks.
struct Read {
    char32_t ch;
    // The right edge is where the next character may start, so neighbours share a value, as in
    // 40..48 and 48..56.
    std::int32_t left, right;
};

std::vector<EngineChar> chars_of(const std::vector<Read>& read) {
    std::vector<EngineChar> chars;
    // The characters get the full height of the line, so their rectangles say nothing about where
    // the ink lies; that can come only from the page.
    for (const Read& r : read) chars.push_back({r.ch, {r.left, kTop, r.right, kBottom}});
    return chars;
}

Page page_of(const std::vector<Read>& read, const std::vector<Mark>& marks) {
    Page page(200, 40);
    for (const Read& r : read)
        if (r.ch != U'-' && r.ch != U' ' && r.ch != U'.' && r.ch != U'~' && r.ch != U'=')
            page.ink(r.left + 1, 12, r.left + 3, 28);
    for (const Mark& m : marks) page.ink(m);
    return page;
}

std::string text_of(const std::vector<EngineChar>& chars) {
    std::string s;
    // The narrowing cast is lossless here because the cases use only ASCII characters.
    for (const EngineChar& c : chars) s.push_back(static_cast<char>(c.ch));
    return s;
}

// The line as read, recounted against a page that shows its letters and `marks`, between x
// `left` and `right` of the line's bounds.
std::vector<EngineChar> recount(const std::vector<Read>& read, const std::vector<Mark>& marks,
                                std::int32_t left = 40, std::int32_t right = 160) {
    const Page page = page_of(read, marks);
    std::vector<EngineChar> chars = chars_of(read);
    // The bounds may reach past the last character read, so a dash the recogniser left out at the
    // end of a line can still be found.
    recount_dash_runs(page.grey, {left, kTop, right, kBottom}, chars);
    return chars;
}

// Letters A B before the run at 40..56 and C D E F after it from 96: 8 pixels each.
std::vector<Read> around(std::vector<Read> run) {
    std::vector<Read> read{{U'A', 40, 48}, {U'B', 48, 56}};
    read.insert(read.end(), run.begin(), run.end());
    // The letters after the run start at its right edge, wherever that is: a run ending at 88 puts
    // C at 88..96 and F at 112..120. With A and B this gives six letters 8 pixels wide, from which
    // the width of a character can be told.
    const std::int32_t after = read.back().right;
    for (char32_t ch : {U'C', U'D', U'E', U'F'}) {
        const std::int32_t left = after + 8 * static_cast<std::int32_t>(ch - U'C');
        read.push_back({ch, left, left + 8});
    }
    return read;
}

TEST(RecountDashRuns, CountsTheRunAgainFromThePage) {
    struct Case {
        const char* name;
        std::vector<Read> read;
        std::vector<Mark> marks;
        const char* text;
    };
    // Dashes 4 pixels wide, starting 6 pixels apart. The cases with marks a little short or off
    // place are measured against this step.
    const std::vector<Mark> five_dashes{
        {57, 19, 61, 21}, {63, 19, 67, 21}, {69, 19, 73, 21}, {75, 19, 79, 21}, {81, 19, 85, 21}};
    // The five dashes with other ink beside them.
    const auto five_dashes_and = [&](Mark other) {
        // Works on a copy, so the cases that share the five dashes do not affect one another.
        std::vector<Mark> marks = five_dashes;
        marks.push_back(other);
        return marks;
    };
    // The five dashes with the one at `k` given as `instead`.
    const auto five_dashes_but = [&](std::size_t k, Mark instead) {
        std::vector<Mark> marks = five_dashes;
        marks[k] = instead;
        return marks;
    };
    // Three characters over 56..88 stand for the five marks, so the count read is too low by two.
    const std::vector<Read> read_as_three =
        around({{U'-', 56, 70}, {U'-', 70, 80}, {U'-', 80, 88}});
    const std::vector<Read> read_as_four =
        around({{U'-', 56, 70}, {U'-', 70, 76}, {U'-', 76, 82}, {U'-', 82, 88}});
    // A joined bar has no gaps to count, so its length is divided by the character width: 53..93
    // is 40 pixels, or 5 dashes of 8, and 66..98 is 32, or 4. In the cases with a mark 2 pixels
    // wide and 1 high, 64..66 is centred on 65 like the dash it replaces at 63..67 and counts. The
    // same mark at 62..64 is centred on 63, off the step of 6, and does not. The bars of an equals
    // sign lie at 16..18 and 22..24, on either side of the middle row.
    const Case kCases[] = {
        {"five dashes read as three", read_as_three, five_dashes, "AB-----CDEF"},
        {"a bar of joined dashes read as one",
         around({{U'-', 56, 96}}),
         {{53, 19, 93, 21}},
         "AB-----CDEF"},
        {"a bar read as a gap", around({{U' ', 56, 96}}), {{53, 19, 93, 21}}, "AB-----CDEF"},
        {"a bar inside a wide gap keeps the gap's spaces",
         around({{U' ', 56, 110}}),
         {{66, 19, 98, 21}},
         "AB ---- CDEF"},
        {"dots are not dashes",
         around({{U' ', 56, 88}}),
         {{60, 19, 62, 21}, {66, 19, 68, 21}, {72, 19, 74, 21}},
         "AB CDEF"},
        {"an underline is not a dash", around({{U' ', 56, 64}}), {{40, 24, 96, 26}}, "AB CDEF"},
        {"a letter's crossbar is not a dash",
         around({{U'-', 56, 72}}),
         {{58, 19, 62, 21}, {73, 19, 79, 21}},
         "AB-CDEF"},
        {"a dash read as a dot",
         around({{U'-', 56, 62}, {U'-', 62, 68}, {U'.', 68, 74}, {U'-', 74, 80}, {U'-', 80, 88}}),
         five_dashes, "AB-----CDEF"},
        {"a dot between dashes that the page shows low stays a dot",
         around({{U'-', 56, 62}, {U'-', 62, 68}, {U'.', 68, 74}, {U'-', 74, 80}, {U'-', 80, 88}}),
         {{57, 19, 61, 21}, {63, 19, 67, 21}, {70, 26, 72, 28}, {75, 19, 79, 21}, {81, 19, 85, 21}},
         "AB--.--CDEF"},
        {"a dash above or below the middle is something else",
         around({{U'-', 56, 72}}),
         {{58, 12, 62, 13}, {64, 27, 68, 28}},
         "AB-CDEF"},
        {"a dash under the arm of the letter before it", read_as_three,
         five_dashes_and({53, 13, 58, 16}), "AB-----CDEF"},
        {"a dash under a tail of the line above", read_as_three, five_dashes_and({64, 12, 66, 16}),
         "AB-----CDEF"},
        {"a dash under the cut-off foot of the line above", read_as_three,
         five_dashes_and({55, 12, 63, 13}), "AB-----CDEF"},
        {"dashes at the line's end, the last past the last character read",
         {{U'A', 40, 48},
          {U'B', 48, 56},
          {U'C', 56, 64},
          {U'D', 64, 72},
          {U'-', 72, 80},
          {U'-', 80, 88},
          {U'-', 88, 96}},
         {{73, 19, 77, 21},
          {79, 19, 83, 21},
          {85, 19, 89, 21},
          {91, 19, 95, 21},
          {97, 19, 101, 21}},
         "ABCD-----"},
        {"a dash read as a full stop before the run",
         around({{U'.', 56, 62}, {U'-', 62, 70}, {U'-', 70, 80}, {U'-', 80, 88}}), five_dashes,
         "AB-----CDEF"},
        {"a full stop before the run that the page shows as a dot stays",
         around({{U'.', 56, 62}, {U'-', 62, 70}, {U'-', 70, 76}, {U'-', 76, 82}}),
         {{58, 26, 60, 28}, {63, 19, 67, 21}, {69, 19, 73, 21}, {75, 19, 79, 21}},
         "AB.---CDEF"},
        {"dashes read as tildes, one after the other",
         around({{U'~', 56, 61}, {U'~', 61, 66}, {U'-', 66, 72}, {U'-', 72, 80}, {U'-', 80, 88}}),
         five_dashes, "AB-----CDEF"},
        {"a run at the line's end read as one full stop",
         {{U'A', 40, 48}, {U'B', 48, 56}, {U'C', 56, 64}, {U'D', 64, 72}, {U'.', 72, 100}},
         {{73, 19, 77, 21},
          {79, 19, 83, 21},
          {85, 19, 89, 21},
          {91, 19, 95, 21},
          {97, 19, 101, 21}},
         "ABCD-----"},
        {"a full stop ending a line stays",
         {{U'A', 40, 48}, {U'B', 48, 56}, {U'C', 56, 64}, {U'D', 64, 72}, {U'.', 72, 78}},
         {{73, 26, 75, 28}},
         "ABCD."},
        {"a loose mark past the middle of the letter before the run is the letter's",
         {{U'A', 40, 48}, {U'W', 48, 60}, {U' ', 60, 68}, {U'C', 68, 76}, {U'D', 76, 84}},
         {{53, 19, 58, 21}},
         "AW CD"},
        {"a dash a pixel short, where the run's step leaves room for it", read_as_four,
         five_dashes_but(1, {64, 19, 66, 20}), "AB-----CDEF"},
        {"a dash a pixel short a step before the run", read_as_four,
         five_dashes_but(0, {58, 19, 60, 20}), "AB-----CDEF"},
        {"a mark as short off the run's step is not a dash", read_as_four,
         five_dashes_but(1, {62, 19, 64, 20}), "AB----CDEF"},
        {"a dash read as an equals sign",
         around({{U'-', 56, 62}, {U'-', 62, 68}, {U'-', 68, 74}, {U'=', 74, 80}, {U'-', 80, 88}}),
         five_dashes, "AB-----CDEF"},
        {"an equals sign beside a dash that the page shows as one stays",
         around({{U'-', 56, 64}, {U'=', 64, 72}}),
         {{57, 19, 61, 21}, {65, 16, 71, 18}, {65, 22, 71, 24}},
         "AB-=CDEF"},
        {"the bars of an equals sign are not dashes",
         around({{U' ', 56, 64}}),
         {{57, 16, 63, 18}, {57, 22, 63, 24}},
         "AB CDEF"},
    };
    // The case name is printed on failure, and the loop goes on, so one run shows all the failing
    // cases.
    for (const Case& c : kCases) EXPECT_EQ(text_of(recount(c.read, c.marks)), c.text) << c.name;
}

TEST(RecountDashRuns, FindsDashesBeforeTheFirstCharacter) {
    // The recogniser saw a single dash at 50..60, while the page shows two more to the left of it
    // and a further one inside its box.
    const std::vector<Read> read{
        {U'-', 50, 60}, {U'E', 60, 68}, {U'N', 68, 76}, {U'D', 76, 84}, {U'X', 84, 92}};
    const std::vector<Mark> dashes{
        {36, 19, 40, 21}, {43, 19, 47, 21}, {50, 19, 54, 21}, {56, 19, 60, 21}};
    EXPECT_EQ(text_of(recount(read, dashes, 30, 92)), "----ENDX");
    // Dashes further out than two characters, still within the line's bounds, count too.
    std::vector<Mark> six = dashes;
    // These two start 28 and 21 pixels left of the dash as read, more than two characters of 8, so
    // the search must follow the run outwards and not stop at a fixed distance.
    six.insert(six.begin(), {{22, 19, 26, 21}, {29, 19, 33, 21}});
    EXPECT_EQ(text_of(recount(read, six, 20, 92)), "------ENDX");
    // Nothing left of the line's own bounds is taken.
    EXPECT_EQ(text_of(recount(read, dashes, 48, 92)), "--ENDX");
}

TEST(RecountDashRuns, TakesTheFootOfABarAboveForTheLinesFirstDash) {
    // "L--BCDE": a bar on the line above reaches down to the top of this line's rows over its
    // first dash, and the two together look like an L.
    const auto line = [](char32_t first) {
        // The first character is the one under test. Two dashes follow it, then four letters, B at
        // 64 to E at 88, which give the character width.
        std::vector<EngineChar> chars{{first, {40, kTop, 47, kBottom}},
                                      {U'-', {47, kTop, 54, kBottom}},
                                      {U'-', {54, kTop, 61, kBottom}}};
        for (std::int32_t x = 64; x < 96; x += 8)
            chars.push_back(
                {static_cast<char32_t>(U'B' + (x - 64) / 8), {x, kTop, x + 8, kBottom}});
        return chars;
    };
    const auto page_with = [](bool bar_above, bool real_l) {
        Page page(200, 40);
        for (std::int32_t x = 64; x < 96; x += 8) page.ink(x + 1, 12, x + 3, 28);
        page.ink(48, 19, 52, 21);
        page.ink(55, 19, 59, 21);
        if (bar_above) {
            page.ink(41, 19, 45, 21);
            // The bar comes down from row 0 to row 13, three rows into this line, and stops well
            // short of the dash that starts at row 19. That blank stretch separates it from the
            // stem of a real letter.
            page.ink(42, 0, 44, 13);
        }
        if (real_l) {
            // A stem through the line's rows with a foot at the bottom and no dash in the middle,
            // so the page supports the L as read.
            page.ink(41, 12, 43, 28);
            page.ink(41, 26, 46, 28);
        }
        return page;
    };
    // Different shapes the recogniser may report for the bar and dash together; all of them must
    // turn into a dash.
    for (const char32_t first : {U'L', U'1', U'i'}) {
        std::vector<EngineChar> chars = line(first);
        recount_dash_runs(page_with(true, false).grey, {40, kTop, 96, kBottom}, chars);
        EXPECT_EQ(text_of(chars), "---BCDE") << static_cast<char>(first);
    }
    // A real L stays, and so does a letter that is not the line's first.
    std::vector<EngineChar> real = line(U'L');
    recount_dash_runs(page_with(false, true).grey, {40, kTop, 96, kBottom}, real);
    EXPECT_EQ(text_of(real), "L--BCDE");
    std::vector<EngineChar> inner = line(U'L');
    // Puts a letter in front, so the L is no longer the first character although the ink around it
    // is unchanged. The bounds start at 32 below to take the new letter in.
    inner.insert(inner.begin(), EngineChar{U'A', {32, kTop, 40, kBottom}});
    Page page = page_with(true, false);
    page.ink(33, 12, 35, 28);
    recount_dash_runs(page.grey, {32, kTop, 96, kBottom}, inner);
    // Only the first two characters are compared, because the case is about the L staying.
    EXPECT_EQ(text_of(inner).substr(0, 2), "AL");
}

TEST(RecountDashRuns, LeavesAgreeingRunsAndShortLinesAlone) {
    const std::vector<Read> read = around({{U'-', 56, 64}});
    // Whole characters are compared, not just the text, so a run whose count already agrees with
    // the page must keep its rectangles too.
    EXPECT_EQ(recount(read, {{57, 19, 61, 21}}), chars_of(read));

    // Three letters do not tell the width of a character.
    const std::vector<Read> short_line{
        {U'A', 40, 48}, {U'-', 48, 80}, {U'B', 80, 88}, {U'C', 88, 96}};
    // The bar is 30 pixels long and could hold several dashes, but the single dash read is kept.
    // The lines with four letters in the tests above are recounted, so this one sits just under
    // what is needed.
    EXPECT_EQ(text_of(recount(short_line, {{49, 19, 79, 21}}, 40, 96)), "A-BC");
}

TEST(RecountDashRuns, SpreadsTheDashesOverTheirStrokes) {
    const std::vector<EngineChar> chars = recount(around({{U'-', 56, 96}}), {{53, 19, 93, 21}});
    // Asserted first, since the loop indexes the five characters after A and B.
    ASSERT_EQ(text_of(chars), "AB-----CDEF");
    for (std::size_t k = 0; k < 5; ++k) {
        const EdgeRect& r = chars[2 + k].rect;
        // The 40 pixels of the bar are shared out evenly, giving 53..61 for the first dash up to
        // 85..93 for the last. The rectangles follow the ink and not the columns as read, so the
        // first starts at 53, inside the box of B, which ends at 56.
        EXPECT_EQ(r.left, 53 + 8 * static_cast<std::int32_t>(k));
        EXPECT_EQ(r.right, 61 + 8 * static_cast<std::int32_t>(k));
        EXPECT_EQ(r.top, kTop);
        EXPECT_EQ(r.bottom, kBottom);
    }
}

}  // namespace
}  // namespace veilmark::ocr_engine

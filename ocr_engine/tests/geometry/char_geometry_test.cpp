/*
 * Checks how the steps of a recognised line become characters with boxes in image pixels. The
 * tests build a LineRecognition or a LineContext by hand and ask char_rect_in_line for one step's
 * box. A step's strip starts at its output column, converted to image pixels, and runs to the next
 * step or, for the last one, to the resized width. The polygon's extent inside that strip then
 * gives the top and bottom.
 */
#include "ocr_engine/char_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veilmark::ocr_engine {
namespace {

// The pipeline's alphabet: space, digits, ASCII punctuation, a capital E, A-Z, a-z.
std::u32string pipeline_alphabet() {
    // Adds up to 11 + 32 + 1 + 26 + 26 = 96 characters. The order matters, because labels are
    // positions in this string.
    std::u32string a = U" 0123456789";
    for (char32_t c = U'!'; c <= U'~'; ++c) {
        if (!((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))) {
            a.push_back(c);
        }
    }
    // This E precedes the capitals, so the letter has two labels, 44 here and 49 in the A-Z run.
    a.push_back(U'E');
    for (char32_t c = U'A'; c <= U'Z'; ++c) a.push_back(c);
    for (char32_t c = U'a'; c <= U'z'; ++c) a.push_back(c);
    return a;
}

// Steps are {label, column} pairs. The context derives downsample as input_width / output_columns,
// and x_scale as the polygon's width over resized_width.
LineRecognition line(std::vector<PointI> polygon, std::vector<CtcStep> steps,
                     std::uint32_t resized_width, std::uint64_t input_width,
                     std::uint64_t output_columns) {
    LineRecognition rec;
    rec.line.polygon = std::move(polygon);
    rec.line.resized_width = resized_width;
    rec.steps = std::move(steps);
    rec.input_width = input_width;
    rec.output_columns = output_columns;
    return rec;
}

TEST(CharGeometry, Alphabet) {
    const std::u32string a = pipeline_alphabet();
    ASSERT_EQ(a.size(), 96u);
    struct Case {
        std::uint32_t label;
        char32_t ch;
    };
    // Label n stands for a[n - 1], label 0 being the CTC blank. Label 97 is one past the 96
    // characters and is expected to read as '?' instead of failing.
    const Case kCases[] = {{1, U' '},  {2, U'0'},  {11, U'9'}, {12, U'!'}, {43, U'~'},
                           {44, U'E'}, {45, U'A'}, {49, U'E'}, {96, U'z'}, {97, U'?'}};
    for (const Case& c : kCases) {
        const auto rec =
            line({{0, 0}, {100, 0}, {100, 20}, {0, 20}}, {{c.label, 0}}, 100, 400, 100);
        auto ch = char_rect_in_line(make_line_context(rec, a), 0);
        ASSERT_TRUE(ch.has_value());
        ASSERT_TRUE(ch->has_value());
        EXPECT_EQ(static_cast<std::uint32_t>((*ch)->ch), static_cast<std::uint32_t>(c.ch))
            << c.label;
        // A lone step at column 0 is also the last one, so its strip covers the whole line.
        EXPECT_EQ((*ch)->rect, (EdgeRect{0, 0, 100, 20}));
    }
}

TEST(CharGeometry, StripsOfARectangleAndStepsBeyondTheLine) {
    // downsample 400 / 100 = 4, x_scale 100 / 100 = 1.
    const auto rec =
        line({{0, 0}, {100, 0}, {100, 20}, {0, 20}}, {{2, 2}, {3, 5}, {4, 30}}, 100, 400, 100);
    const LineContext ctx = make_line_context(rec, U"abc");
    EXPECT_EQ(ctx.downsample, 4u);
    EXPECT_FLOAT_EQ(ctx.x_scale, 1.0f);
    auto first = char_rect_in_line(ctx, 0);
    auto second = char_rect_in_line(ctx, 1);
    auto third = char_rect_in_line(ctx, 2);
    // The third step must succeed too: a step beyond the line is a result without a character, not
    // an error.
    ASSERT_TRUE(first && second && third);
    // Label 2 is the second letter, b. Its strip runs from 2 x 4 = 8 to the next step's 5 x 4 =
    // 20.
    EXPECT_EQ(**first, (EngineChar{U'b', {8, 0, 20, 20}}));
    // The second strip ends where the third step begins (120), beyond the polygon.
    EXPECT_EQ(**second, (EngineChar{U'c', {20, 0, 100, 20}}));
    EXPECT_FALSE(third->has_value());  // 30 x 4 = 120 >= 100

    auto chars = line_chars(rec, U"abc");
    ASSERT_TRUE(chars.has_value());
    // The step without a character is left out, so three steps give two characters.
    EXPECT_EQ(chars->size(), 2u);
}

TEST(CharGeometry, LastStepRunsToTheResizedWidth) {
    const auto rec = line({{0, 0}, {100, 0}, {100, 20}, {0, 20}}, {{2, 2}, {3, 5}}, 100, 400, 100);
    auto second = char_rect_in_line(make_line_context(rec, U"abc"), 1);
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->rect, (EdgeRect{20, 0, 100, 20}));
}

TEST(CharGeometry, SlantedQuadrilateralIsCutAtTheStrip) {
    // Strip 50..60: columns 25 and 30 with downsample 2 and x_scale 1.
    const auto rec =
        line({{0, 0}, {100, 10}, {100, 30}, {0, 20}}, {{1, 25}, {1, 30}}, 100, 200, 100);
    auto ch = char_rect_in_line(make_line_context(rec, U"x"), 0);
    ASSERT_TRUE(ch && *ch);
    // The top edge falls from y 5 at x 50 to 6 at x 60, and the bottom edge from 25 to 26. The box
    // takes the smallest top and the largest bottom, 5 and 26.
    EXPECT_EQ((*ch)->rect, (EdgeRect{50, 5, 60, 26}));
}

TEST(CharGeometry, VerticalEdgesInsideTheStripCountWhole) {
    // A notch: vertical edges at x = 70 (inside the strip 60..80) reach down to y 50; the one
    // at x = 90 (outside) reaches up to y -40 and must not count.
    const std::vector<PointI> poly{{0, 0},    {70, 0},   {70, 50}, {72, 50}, {72, 0},   {90, 0},
                                   {90, -40}, {91, -40}, {91, 0},  {100, 0}, {100, 20}, {0, 20}};
    const auto rec = line(poly, {{1, 30}, {1, 40}}, 100, 200, 100);
    auto ch = char_rect_in_line(make_line_context(rec, U"x"), 0);
    ASSERT_TRUE(ch && *ch);
    // The sloping and level edges alone would give 0 to 20; the notch's sides lower the bottom to
    // 50.
    EXPECT_EQ((*ch)->rect, (EdgeRect{60, 0, 80, 50}));
}

TEST(CharGeometry, ScaledLineOffsetByItsLeftEdge) {
    // Line rect 10..210 at x_scale 2: column 3 x downsample 4 = 12 model px = 24 image px.
    const auto rec =
        line({{10, 5}, {210, 5}, {210, 25}, {10, 25}}, {{1, 3}, {1, 6}}, 100, 400, 100);
    auto ch = char_rect_in_line(make_line_context(rec, U"x"), 0);
    ASSERT_TRUE(ch && *ch);
    // Left is 10 + 24 = 34. The next step, at column 6, is 24 model px or 48 image px, which puts
    // the right edge at 10 + 48 = 58.
    EXPECT_EQ((*ch)->rect, (EdgeRect{34, 5, 58, 25}));
}

TEST(CharGeometry, PolygonThatMissesTheStripIsAnError) {
    // Not a closed outline of its bounds: a single vertical edge left of the strip.
    LineContext ctx;
    // The strip starts at 5 x 4 = 20, while both edges of this two-point polygon lie at x 0, so no
    // edge supplies a top or bottom. The context is filled by hand because its rect is wider than
    // the polygon's own bounds.
    const std::vector<CtcStep> steps{{1, 5}};
    const std::vector<PointI> poly{{0, 0}, {0, 10}};
    ctx.steps = steps;
    ctx.polygon = poly;
    ctx.rect = {0, 0, 100, 10};
    ctx.downsample = 4;
    ctx.resized_width = 100;
    ctx.x_scale = 1.0f;
    auto ch = char_rect_in_line(ctx, 0);
    ASSERT_FALSE(ch.has_value());
    EXPECT_EQ(ch.error(), "invalid X coords");
}

}  // namespace
}  // namespace veilmark::ocr_engine

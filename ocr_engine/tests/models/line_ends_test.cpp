#include "ocr_engine/line_ends.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ocr_engine/tests/models/page_fixture.h"

namespace veilmark::ocr_engine {
namespace {

using testing::Page;

// A box of text at x 200..260, rows 10..30: tall letter stems every 8 pixels.
constexpr RectF kBox{200.0f, 10.0f, 260.0f, 30.0f};

Page page_with_text() {
    Page page(400, 40);
    for (std::int32_t x = 202; x < 258; x += 8) page.ink(x, 12, x + 2, 28);
    return page;
}

TEST(ThinMarksEdge, FollowsMarksBesideTheBox) {
    struct Case {
        const char* name;
        std::vector<RectF> marks;  // drawn left of the box
        std::optional<float> edge;
    };
    // Height 20: gaps up to 7 pixels join marks, runs end by 80 pixels, the margin is 2.5.
    const Case kCases[] = {
        {"nothing beside the box", {}, std::nullopt},
        {"three dashes", {{182, 19, 186, 21}, {189, 19, 193, 21}, {196, 19, 199, 21}}, 179.5f},
        {"a dash touching the box", {{194, 19, 201, 21}}, 191.5f},
        {"an underscore run", {{180, 26, 199, 28}}, 177.5f},
        {"dashes past a wide gap are another word's",
         {{178, 19, 182, 21}, {192, 19, 196, 21}},
         189.5f},
        {"a tall icon", {{186, 12, 196, 28}}, std::nullopt},
        {"an icon beyond the dashes", {{178, 12, 188, 28}, {192, 19, 196, 21}}, 189.5f},
        {"a circle whose thin edge comes first",
         {{194, 19, 196, 21}, {184, 12, 194, 28}},
         std::nullopt},
        {"a rule across the page", {{100, 19, 199, 21}}, std::nullopt},
        {"dashes under the tip of a bar on the line above",
         {{182, 19, 186, 21}, {189, 19, 193, 21}, {196, 19, 199, 21}, {190, 0, 191, 13}},
         179.5f},
        {"dashes over the tip of a descender on the line below",
         {{182, 19, 186, 21}, {189, 19, 193, 21}, {196, 19, 199, 21}, {184, 27, 186, 40}},
         179.5f},
        {"a bar from above that reaches the dashes' rows ends them",
         {{182, 19, 186, 21}, {189, 19, 193, 21}, {196, 19, 199, 21}, {190, 0, 191, 20}},
         193.5f},
        {"marks running into the page's edge", {{0, 19, 199, 21}}, std::nullopt},
    };
    for (const Case& c : kCases) {
        Page page = page_with_text();
        for (const RectF& m : c.marks)
            page.ink(static_cast<std::int32_t>(m.left), static_cast<std::int32_t>(m.top),
                     static_cast<std::int32_t>(m.right), static_cast<std::int32_t>(m.bottom));
        const auto edge = thin_marks_edge(page.grey, kBox, Side::Left);
        EXPECT_EQ(edge, c.edge) << c.name;
    }
}

TEST(ThinMarksEdge, WorksOnTheRightAndOnLightTextOnDark) {
    Page page = page_with_text();
    page.ink(262, 19, 266, 21);
    page.ink(269, 19, 273, 21);
    EXPECT_EQ(thin_marks_edge(page.grey, kBox, Side::Right), 275.5f);

    // The same page in negative: the box's own shades say which is ink.
    for (float& v : page.grey.pixels.data) v = -v;
    EXPECT_EQ(thin_marks_edge(page.grey, kBox, Side::Right), 275.5f);
}

TEST(ThinMarksEdge, FlatOrDegenerateBoxesGiveNothing) {
    Page blank(100, 40);
    blank.ink(10, 19, 20, 21);
    EXPECT_EQ(thin_marks_edge(blank.grey, {30, 10, 60, 30}, Side::Left), std::nullopt);
    Page page = page_with_text();
    EXPECT_EQ(thin_marks_edge(page.grey, {200, 10, 200, 30}, Side::Left), std::nullopt);
    EXPECT_EQ(thin_marks_edge(page.grey, {200, 10, 260, 12}, Side::Left), std::nullopt);
    EXPECT_EQ(thin_marks_edge(page.grey, {500, 10, 560, 30}, Side::Left), std::nullopt);
}

TEST(ExtendLineEnds, StretchesOnlyTheOuterUprightBoxes) {
    Page page = page_with_text();
    page.ink(192, 19, 196, 21);  // before the line
    page.ink(262, 19, 266, 21);  // between the boxes: already inside the line
    page.ink(333, 19, 337, 21);  // after the line
    for (std::int32_t x = 272; x < 330; x += 8) page.ink(x, 12, x + 2, 28);
    const OrientedBox first{230.0f, 20.0f, 0.0f, 1.0f, 60.0f, 20.0f};
    const OrientedBox second{300.0f, 20.0f, 0.0f, 1.0f, 60.0f, 20.0f};
    std::vector<TextLine> lines{{first, second}};
    extend_line_ends(page.grey, lines);
    const RectF a = bounding_rect(lines[0][0]);
    const RectF b = bounding_rect(lines[0][1]);
    EXPECT_FLOAT_EQ(a.left, 189.5f);
    EXPECT_FLOAT_EQ(a.right, 260.0f);
    EXPECT_FLOAT_EQ(b.left, 270.0f);
    EXPECT_FLOAT_EQ(b.right, 339.5f);

    // A box leaning four degrees, as one that takes in the first pixels of a run of dashes
    // does, is stretched over the run.
    const OrientedBox tilted{300.0f, 20.0f, 0.07f, 0.99755f, 60.0f, 20.0f};
    std::vector<TextLine> dashes{{tilted}};
    extend_line_ends(page.grey, dashes);
    EXPECT_GT(bounding_rect(dashes[0][0]).right, 337.0f);

    // A box turned on its side is stretched along its height; a slanted one is left alone.
    std::vector<TextLine> turned{{OrientedBox{230.0f, 20.0f, 1.0f, 0.0f, 20.0f, 60.0f}}};
    extend_line_ends(page.grey, turned);
    EXPECT_FLOAT_EQ(bounding_rect(turned[0][0]).left, 189.5f);
    const OrientedBox slanted{230.0f, 20.0f, 0.1f, 0.995f, 60.0f, 20.0f};
    std::vector<TextLine> leaning{{slanted}};
    extend_line_ends(page.grey, leaning);
    EXPECT_EQ(leaning[0][0], slanted);
}

}  // namespace
}  // namespace veilmark::ocr_engine

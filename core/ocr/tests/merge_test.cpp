#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ocr/two_pass.h"

namespace veilmark {
namespace {

OcrLine line_at(std::string text, PixelRect box, bool upscaled) {
    OcrLine l;
    l.text = std::move(text);
    l.bbox = box;
    l.upscaled = upscaled;
    return l;
}

TEST(MergeOcrPasses, DropsSecondPassDuplicates) {
    struct Case {
        const char* name;
        PixelRect kept;
        PixelRect candidate;
        bool dropped;
    };
    const Case kCases[] = {
        {"same box", {0, 0, 100, 10}, {0, 0, 100, 10}, true},
        // IoU 0.6 and horizontal ratio 0.6: neither test passes 0.7.
        {"shorter line, same row", {0, 0, 100, 10}, {0, 0, 60, 10}, false},
        // IoU 0.64, but same row with horizontal ratio 0.8.
        {"lower and shorter, same row", {0, 0, 100, 10}, {0, 2, 80, 8}, true},
        {"a third of a long line", {0, 0, 300, 10}, {100, 0, 100, 10}, false},
        // v / m is exactly 0.5, which still counts as the same row.
        {"shifted down half its height", {0, 0, 100, 10}, {0, 5, 100, 10}, true},
        {"next row, full overlap in x", {0, 0, 100, 10}, {0, 6, 100, 10}, false},
        {"touching rows", {0, 0, 100, 10}, {0, 10, 100, 10}, false},
        {"disjoint", {0, 0, 100, 10}, {200, 0, 100, 10}, false},
        {"zero-height kept line", {0, 0, 100, 0}, {0, 0, 100, 10}, false},
    };
    for (const Case& c : kCases) {
        std::vector<OcrLine> first = {line_at("a", c.kept, false)};
        std::vector<OcrLine> second = {line_at("b", c.candidate, true)};
        const auto merged = merge_ocr_passes(std::move(first), std::move(second), 0.7);
        ASSERT_FALSE(merged.empty()) << c.name;
        EXPECT_EQ(merged.front().text, "a") << c.name;
        EXPECT_EQ(merged.size(), c.dropped ? 1u : 2u) << c.name;
    }
}

// A line of words, each given by its text and left edge, with 6-px wide characters 10 px high
// at y 20 and the space between two words boxed over the whole gap.
OcrLine words_line(std::vector<std::pair<std::string, double>> words, bool upscaled) {
    OcrLine l;
    l.upscaled = upscaled;
    double right = 0.0;
    for (const auto& [word, left] : words) {
        if (!l.text.empty()) {
            l.text += ' ';
            l.char_boxes.push_back({right, 20, left - right, 10});
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            l.text += word[i];
            l.char_boxes.push_back({left + 6.0 * static_cast<double>(i), 20, 6, 10});
        }
        right = left + 6.0 * static_cast<double>(word.size());
    }
    const double left = words.front().second;
    l.bbox = {left, 19, right - left, 12};
    return l;
}

TEST(MergeOcrPasses, DropsRowsCutIntoLinesDifferently) {
    // A form row: its label at x 30, its field's value at x 240.
    const OcrLine label = words_line({{"Port:", 30}}, false);
    const OcrLine field = words_line({{"8080", 240}}, false);
    const OcrLine joined = words_line({{"Port:", 30}, {"8080", 240}}, false);

    // Joined in the second pass after two lines in the first.
    auto merged =
        merge_ocr_passes({label, field}, {words_line({{"Port:", 30}, {"8080", 240}}, true)}, 0.7);
    EXPECT_EQ(merged.size(), 2u);

    // Two lines in the second pass after one joined line in the first.
    merged = merge_ocr_passes(
        {joined}, {words_line({{"Port:", 30}}, true), words_line({{"8080", 240}}, true)}, 0.7);
    EXPECT_EQ(merged.size(), 1u);

    // A word that only the second pass found keeps its line, whatever else it repeats.
    merged = merge_ocr_passes(
        {label, field}, {words_line({{"Port:", 30}, {"8080", 240}, {"tcp", 300}}, true)}, 0.7);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2].text, "Port: 8080 tcp");

    // The same text one row lower is not inside the kept lines.
    OcrLine lower = words_line({{"Port:", 30}, {"8080", 240}}, true);
    for (PixelRect& box : lower.char_boxes) box.y += 12;
    lower.bbox.y += 12;
    merged = merge_ocr_passes({label, field}, {lower}, 0.7);
    EXPECT_EQ(merged.size(), 3u);
}

TEST(MergeOcrPasses, LeaderDotsBetweenKeptLinesAddNothing) {
    // "Host Name . . . : ws-1" read as label and value in the first pass, whole in the second.
    const OcrLine label = words_line({{"Host", 30}, {"Name", 60}}, false);
    const OcrLine value = words_line({{"ws-1", 200}}, false);
    struct Case {
        const char* name;
        std::string between;  // what the second pass reads between the two kept lines
        std::size_t kept;
    };
    const Case kCases[] = {
        {"dots and colons", "......:", 2},
        {"a dash is text", "...-..:", 3},
        {"a letter is text", "...x..:", 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const OcrLine whole =
            words_line({{"Host", 30}, {"Name", 60}, {c.between, 100}, {"ws-1", 200}}, true);
        EXPECT_EQ(merge_ocr_passes({label, value}, {whole}, 0.7).size(), c.kept);
    }
}

TEST(MergeOcrPasses, EarlierSecondPassLineWins) {
    std::vector<OcrLine> first = {line_at("first", {0, 100, 50, 10}, false)};
    std::vector<OcrLine> second = {
        line_at("new", {0, 0, 100, 10}, true),
        line_at("new again", {1, 0, 100, 10}, true),
        line_at("elsewhere", {0, 50, 100, 10}, true),
    };
    const auto merged = merge_ocr_passes(std::move(first), std::move(second), 0.7);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].text, "first");
    EXPECT_EQ(merged[1].text, "new");
    EXPECT_TRUE(merged[1].upscaled);
    EXPECT_EQ(merged[2].text, "elsewhere");
}

}  // namespace
}  // namespace veilmark

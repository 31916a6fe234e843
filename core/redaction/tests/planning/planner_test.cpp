/*
 * Feeds OCR lines with made-up boxes to the redaction planner and compares the regions that come
 * out, then tests the steps beneath it: joining private key lines into blocks, dropping matches
 * that lie within severer ones, turning byte spans into pixel rectangles and describing failed
 * lines. The block tests call join_private_key_blocks directly and mostly compare, line by line,
 * where a block starts. The fixture tests go through analyze_lines with a profile and a session
 * that carries labels from one call to the next. Boxes follow from byte offsets and row numbers,
 * so expected rectangles can be worked out by hand.
 */
#include "core/redaction/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "core/detection/scan.h"

namespace veilmark {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Boundaries assembled at run time so the source holds no key-shaped text.
const std::string kBegin = std::string("-----BEGIN RSA ") + "PRIVATE" + " KEY-----";
const std::string kEnd = std::string("-----END RSA ") + "PRIVATE" + " KEY-----";
// 16 + 48 = 64 characters, the usual length of a full PEM body line.
const std::string kB64 = std::string("MIIEowIBAAKCAQEA") + std::string(48, 'q');

// A line at row `row` whose bytes are 10 px wide boxes laid left to right.
OcrLine line_of(std::string text, double row = 0.0) {
    // Byte i spans x from 10i to 10i + 10. Rows are 20 px apart and 12 px high, so neighbouring
    // rows leave an 8 px gap and don't overlap.
    OcrLine l;
    l.text = std::move(text);
    const double top = 20.0 * row;
    for (std::size_t i = 0; i < l.text.size(); ++i) {
        l.char_boxes.push_back(PixelRect{10.0 * static_cast<double>(i), top, 10.0, 12.0});
    }
    l.bbox = PixelRect{0.0, top, 10.0 * static_cast<double>(l.text.size()), 12.0};
    return l;
}

// Puts text i on row i, so a line's index and its vertical position agree. Tests about several
// readings of one row must place their lines themselves.
std::vector<OcrLine> lines_of(const std::vector<std::string>& texts) {
    std::vector<OcrLine> out;
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(line_of(texts[i], double(i)));
    return out;
}

// Fixture for tests that run the whole analysis. GoogleTest builds a new one for each test, so
// label numbering starts over between tests but carries on across plan() calls within one.
class PlannerTest : public ::testing::Test {
  protected:
    std::vector<RedactionRegion> plan(const std::vector<OcrLine>& lines,
                                      const std::vector<std::string>& allow = {}) {
        // The analyzer is rebuilt on each call, so a test can change `profile` between two calls
        // and see the effect.
        const Analyzer analyzer = build_analyzer(profile, allow);
        LineAnalysis planned = analyze_lines(analyzer, lines, profile, session);
        // The streamed message is evaluated only when the expectation fails, so front() isn't
        // reached on an empty list. Tests that expect failed lines call analyze_lines directly
        // instead.
        EXPECT_TRUE(planned.failed_lines.empty()) << planned.failed_lines.front().reason;
        return std::move(planned.regions);
    }

    Profile profile = find_profile("pentest-report");
    PseudonymMap session;
};

TEST_F(PlannerTest, NothingToFindGivesNoRegions) {
    EXPECT_TRUE(plan({}).empty());
    EXPECT_TRUE(plan(lines_of({"nothing to see here", "", "   "})).empty());
    EXPECT_TRUE(session.log.empty());
}

// A header line and a short last line with padding both have to count as key lines here; if either
// ended the block, there would be fewer than six regions or more than one value.
TEST_F(PlannerTest, EncryptedKeyOfSixLinesIsOneValueOverSixLineBoxes) {
    const std::vector<std::string> texts = {
        kBegin, "Proc-Type: 4,ENCRYPTED", kB64, kB64, "ab12==", kEnd};
    const std::vector<OcrLine> lines = lines_of(texts);
    const auto regions = plan(lines);
    ASSERT_EQ(regions.size(), 6u);

    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "" : "\n") + t;
    // Each region covers just its own line, yet carries the text of the whole key. That shared
    // value is what gives all six the same label.
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RedactionRegion& r = regions[i];
        const PixelRect want = pad_and_round(lines[i].bbox, kRegionPadding);
        EXPECT_EQ((PixelRect{r.x, r.y, r.w, r.h}), want) << i;
        EXPECT_EQ(r.value, joined);
        EXPECT_EQ(r.label, "[KEY-1]");
        EXPECT_EQ(r.kind, DetectorKind::PrivateKey);
        EXPECT_EQ(r.severity, Severity::Secret);
    }
    // Six regions but one distinct value, so the session records one entry.
    EXPECT_EQ(session.log.size(), 1u);
}

// Block membership by line for a list of lines: -1 for none, else the block's first line.
std::vector<int> block_starts(const std::vector<std::string>& texts) {
    // Turns block numbers into line indexes, so that the expected lists don't depend on how blocks
    // are numbered.
    const PrivateKeyBlocks blocks = join_private_key_blocks(lines_of(texts));
    std::vector<int> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t b = blocks.block_of_line[i];
        if (b == PrivateKeyBlocks::kNoBlock) {
            out.push_back(-1);
            continue;
        }
        // Walks back only while the line directly above has the same block. Where a block skips a
        // line, the lines after the gap therefore report a start of their own, not the block's
        // real first line; tests with such gaps compare block_of_line instead.
        std::size_t first = i;
        while (first > 0 && blocks.block_of_line[first - 1] == b) --first;
        out.push_back(static_cast<int>(first));
    }
    return out;
}

TEST(JoinPrivateKeyBlocks, BoundariesAndWalks) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<int> starts;
    };
    const Case kCases[] = {
        {"begin on the last line", {"hello", kBegin}, {-1, 1}},
        {"end at the top", {kEnd, kB64}, {0, -1}},
        {"upward walk stops at a sentence",
         {"see the key below", kB64, kB64, kB64, kEnd},
         {-1, 1, 1, 1, 1}},
        {"blank line ends a block", {kBegin, kB64, kB64, "", kB64}, {0, 0, 0, -1, -1}},
        {"white space only is blank", {kBegin, kB64, " \t ", kEnd}, {0, 0, -1, 3}},
        {"header lines continue after trimming",
         {kBegin, "  DEK-Info: AES-128-CBC,0A1B  ", kB64, kEnd},
         {0, 0, 0, 0}},
        {"a sentence ends the forward walk", {kBegin, kB64, "done.", kB64}, {0, 0, -1, -1}},
        {"boundary anywhere in the line", {"$ cat id  " + kBegin, kB64, kEnd + " $"}, {0, 0, 0}},
        {"boundaries are case-sensitive", {"-----begin rsa private key-----", kB64}, {-1, -1}},
    };
    for (const Case& c : kCases) EXPECT_EQ(block_starts(c.texts), c.starts) << c.name;
}

// Body lines with a wrong character are accepted only with a boundary on both sides, and
// sparingly: two such lines pass, three don't. When they are refused, the BEGIN and the END fall
// apart into separate blocks, hence {0, -1, -1, -1, 4}.
TEST(JoinPrivateKeyBlocks, MisreadBodyLinesJoinOnlyBetweenBoundaries) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<int> starts;
    };
    // A body line with "+" read as "-", and ones further from base64.
    std::string misread = kB64;
    // One wrong character in 64 still passes as a misread body line. `three_off` has three and
    // doesn't; in the five-character "ab-cd" a single one is already too many.
    misread[20] = '-';
    std::string three_off = misread;
    three_off[30] = '-';
    three_off[40] = '.';
    const Case kCases[] = {
        {"one body line misread", {kBegin, kB64, misread, kB64, kEnd}, {0, 0, 0, 0, 0}},
        {"two lines misread", {kBegin, misread, kB64, misread, kEnd}, {0, 0, 0, 0, 0}},
        {"three lines misread are not a key read with faults",
         {kBegin, misread, misread, misread, kEnd},
         {0, -1, -1, -1, 4}},
        {"three characters off", {kBegin, three_off, kEnd}, {0, -1, 2}},
        {"a short word", {kBegin, "ab-cd", kEnd}, {0, -1, 2}},
        {"a sentence between", {kBegin, kB64, "see the notes below", kB64, kEnd}, {0, 0, -1, 3, 3}},
        {"no END after it", {kBegin, kB64, misread, kB64}, {0, 0, -1, -1}},
        {"another key's BEGIN after it", {kBegin, misread, kBegin, kB64, kEnd}, {0, -1, 2, 2, 2}},
        {"beside line numbers",
         {"29 " + kBegin, "30 " + kB64, "31 " + misread, "32 " + kB64, "33 " + kEnd},
         {0, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) EXPECT_EQ(block_starts(c.texts), c.starts) << c.name;

    // The misread line's number stays out of the key's value.
    const PrivateKeyBlocks numbered =
        join_private_key_blocks(lines_of({"29 " + kBegin, "30 " + misread, "31 " + kEnd}));
    // The number has to be stripped from a misread line as well, or the same key would get a
    // different value, and so a different label, depending on how it was read.
    ASSERT_EQ(numbered.texts.size(), 1u);
    EXPECT_EQ(numbered.texts[0], kBegin + "\n" + misread + "\n" + kEnd);
}

TEST(JoinPrivateKeyBlocks, WalksReachAtMost128Lines) {
    std::vector<std::string> forward = {kBegin};
    for (int i = 0; i < 200; ++i) forward.push_back(kB64);
    const PrivateKeyBlocks f = join_private_key_blocks(lines_of(forward));
    ASSERT_EQ(f.texts.size(), 1u);
    for (std::size_t i = 0; i < forward.size(); ++i) {
        // Compares membership with the expected range for each line, so a walk that stops one line
        // early or late fails at exactly that index.
        EXPECT_EQ(f.block_of_line[i] == 0, i <= 128) << i;
    }

    std::vector<std::string> upward(200, kB64);
    upward.push_back(kEnd);
    const PrivateKeyBlocks u = join_private_key_blocks(lines_of(upward));
    for (std::size_t i = 0; i < upward.size(); ++i) {
        EXPECT_EQ(u.block_of_line[i] == 0, i >= 200 - 128) << i;
    }
}

// The BEGIN's walk down and the END's walk up cover the same three lines. They must yield one
// text, since a second would list the same key twice.
TEST(JoinPrivateKeyBlocks, EndLineReachedFromBothSidesSharesOneText) {
    const std::vector<std::string> texts = {kBegin, kB64, kEnd};
    const PrivateKeyBlocks blocks = join_private_key_blocks(lines_of(texts));
    ASSERT_EQ(blocks.texts.size(), 1u);
    EXPECT_EQ(blocks.texts[0], kBegin + "\n" + kB64 + "\n" + kEnd);
    EXPECT_EQ(blocks.block_of_line, (std::vector<std::size_t>{0, 0, 0}));
}

// An editor's view of a file: each text beside its line number, counting from `first` and
// right-aligned to `width` as gutters print them.
std::vector<std::string> numbered(const std::vector<std::string>& texts, int first, int width) {
    // With first 6 and width 2 the lines open with " 6 ", " 7 " and so on up to "10 ", the way a
    // gutter keeps its digits aligned on the right.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string n = std::to_string(first + static_cast<int>(i));
        // The max keeps a number wider than `width` from giving a negative count, which the cast
        // to size_t would turn into a huge one.
        std::string line(static_cast<std::size_t>(std::max<int>(0, width - int(n.size()))), ' ');
        line += n;
        line += ' ';
        line += texts[i];
        out.push_back(std::move(line));
    }
    return out;
}

// `algorithm` brings its own trailing space, so "RSA " gives the same text as kBegin, and an empty
// string gives the plain PRIVATE KEY label without a double space.
std::string key_label(const std::string& algorithm, bool end) {
    return std::string("-----") + (end ? "END " : "BEGIN ") + algorithm + "PRIVATE" + " KEY-----";
}

TEST(JoinPrivateKeyBlocks, KeyBesideLineNumbersIsOneBlockValuedWithoutTheNumbers) {
    struct Gutter {
        int first;
        int width;
    };
    // One-digit to four-digit numbers, and the widths where a key's numbers grow a digit.
    const Gutter kGutters[] = {{1, 1}, {6, 2}, {29, 2}, {97, 3}, {412, 3}, {996, 4}, {4820, 4}};
    const std::string kAlgorithms[] = {"RSA ", "EC ", "OPENSSH ", ""};
    // A 26-character last line, shorter than the others and ending in padding, as the last line of
    // a base64 body often is.
    const std::string kTail = std::string("Zm9v") + std::string(20, 'Q') + "==";
    for (const std::string& algorithm : kAlgorithms) {
        const std::vector<std::string> key = {key_label(algorithm, false), kB64, kB64, kTail,
                                              key_label(algorithm, true)};
        // The expected value is built from the key without its gutter, so a single number left in
        // the text fails the comparison.
        std::string want;
        for (const auto& t : key) want += (want.empty() ? "" : "\n") + t;
        for (const Gutter& g : kGutters) {
            std::vector<std::string> file = {"key: |"};
            file.insert(file.end(), key.begin(), key.end());
            file.push_back("resources:");
            const PrivateKeyBlocks blocks =
                join_private_key_blocks(lines_of(numbered(file, g.first, g.width)));
            const std::string name = algorithm + "from " + std::to_string(g.first);
            ASSERT_EQ(blocks.texts.size(), 1u) << name;
            EXPECT_EQ(blocks.texts[0], want) << name;
            const std::size_t no = PrivateKeyBlocks::kNoBlock;
            // The lines around the key also carry numbers that count on, yet must stay outside the
            // block: a fitting number alone doesn't make a key line.
            EXPECT_EQ(blocks.block_of_line, (std::vector<std::size_t>{no, 0, 0, 0, 0, 0, no}))
                << name;
        }
    }
}

TEST(JoinPrivateKeyBlocks, GutterNumbersReadAsLinesOfTheirOwnAreWalkedPastNotJoined) {
    // An editor's gutter, read apart from the code: a number left of every line of the key.
    const std::vector<std::string> texts = {"5", kBegin, "6", kB64, "7", kB64, "8", kEnd, "9"};
    std::vector<OcrLine> lines;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // (i + 1) / 2 puts a number on the row of the code line listed before it: "6" is entry 2
        // and shares row 1 with the BEGIN, entry 1. The opening "5" has row 0 to itself.
        OcrLine l = line_of(texts[i], static_cast<double>((i + 1) / 2));
        // Numbers stay at x 0 and code starts at 60, so the two readings of a row sit side by side
        // without touching.
        const double shift = i % 2 == 0 ? 0.0 : 60.0;
        for (PixelRect& box : l.char_boxes) box.x += shift;
        l.bbox.x += shift;
        lines.push_back(std::move(l));
    }
    const PrivateKeyBlocks blocks = join_private_key_blocks(lines);
    ASSERT_EQ(blocks.texts.size(), 1u);
    std::string want;
    for (const std::string& t : {kBegin, kB64, kB64, kEnd}) want += (want.empty() ? "" : "\n") + t;
    EXPECT_EQ(blocks.texts[0], want);
    const std::size_t no = PrivateKeyBlocks::kNoBlock;
    // The numbers have no block although they lie between lines of the key, so membership may have
    // gaps. Code that takes a block for an unbroken range of lines would be wrong.
    EXPECT_EQ(blocks.block_of_line, (std::vector<std::size_t>{no, 0, no, 0, no, 0, no, 0, no}));

    // A number under the key's own column is a line of the key.
    const PrivateKeyBlocks column = join_private_key_blocks(lines_of({kBegin, "6", kB64, kEnd}));
    // This "6" has a row of its own and starts at x 0 like the lines around it, so it is taken as
    // body text.
    EXPECT_EQ(column.block_of_line, (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST(JoinPrivateKeyBlocks, ARowReadAgainInPiecesIsWalkedPast) {
    // The boundary's row read whole and again in two pieces, as the two passes may keep it.
    const std::string head = kBegin.substr(0, 14);
    // `head` is bytes 0 to 13 of the boundary and `tail` starts at byte 15, leaving out the space
    // between them. The 150 px shift below is 15 bytes of 10 px, so the tail lands where the whole
    // reading has those bytes.
    const std::string tail = kBegin.substr(15);
    std::vector<OcrLine> lines = {line_of(kBegin, 0.0), line_of(head, 0.0), line_of(tail, 0.0),
                                  line_of(kB64, 1.0), line_of(kEnd, 2.0)};
    for (PixelRect& box : lines[2].char_boxes) box.x += 150.0;
    lines[2].bbox.x += 150.0;
    // `backwards` doesn't reverse the list: it replaces the whole reading's text with something
    // that is no boundary. With the whole reading present, the pieces are passed over; without it,
    // they have to form the boundary together.
    for (const bool backwards : {false, true}) {
        std::vector<OcrLine> page = lines;
        // Without the whole reading the pieces are the boundary.
        if (backwards) page[0].text = "key:" + std::string(40, ' ');
        const PrivateKeyBlocks blocks = join_private_key_blocks(page);
        ASSERT_EQ(blocks.texts.size(), 1u) << backwards;
        const std::size_t no = PrivateKeyBlocks::kNoBlock;
        EXPECT_EQ(blocks.block_of_line, backwards ? (std::vector<std::size_t>{no, 0, 0, 0, 0})
                                                  : (std::vector<std::size_t>{0, no, no, 0, 0}));
        // The value is the same both ways, so the two pieces must be put back together with the
        // single space that was lost between them.
        EXPECT_EQ(blocks.texts[0], kBegin + "\n" + kB64 + "\n" + kEnd);
    }
}

TEST(JoinPrivateKeyBlocks, ABoundaryReadAsTwoLinesOnOneRowIsOneBoundary) {
    const std::size_t no = PrivateKeyBlocks::kNoBlock;
    // The row split at the gap after "RSA"; the second piece starts 150 px further right.
    const auto pieces = [](const std::string& boundary, double row) {
        // For kBegin the cut is at byte 14, so the first piece ends at x 140 and leaves a 10 px
        // gap. For kEnd it is at byte 12, which ends at 120 and leaves 30 px. Both gaps have to be
        // bridged.
        const std::size_t gap = boundary.find(" PRIVATE");
        std::vector<OcrLine> two = {line_of(boundary.substr(0, gap), row),
                                    line_of(boundary.substr(gap + 1), row)};
        for (PixelRect& box : two[1].char_boxes) box.x += 150.0;
        two[1].bbox.x += 150.0;
        return two;
    };
    std::vector<OcrLine> lines = pieces(kBegin, 0.0);
    lines.push_back(line_of(kB64, 1.0));
    for (OcrLine& l : pieces(kEnd, 2.0)) lines.push_back(l);
    const PrivateKeyBlocks blocks = join_private_key_blocks(lines);
    // Both pieces of a boundary belong to the block, so each gets covered, while the text holds
    // the boundary once, as one line.
    EXPECT_EQ(blocks.block_of_line, (std::vector<std::size_t>{0, 0, 0, 0, 0}));
    ASSERT_EQ(blocks.texts.size(), 1u);
    EXPECT_EQ(blocks.texts[0], kBegin + "\n" + kB64 + "\n" + kEnd);

    // A whole reading of the row beside the pieces, with a dash short, is walked past.
    std::vector<OcrLine> whole = lines;
    // Without its first dash this reading isn't a boundary, so it can't stand in for the pieces.
    // It must not come between them and the body either, although it is listed first on the same
    // row.
    whole.insert(whole.begin(), line_of(kBegin.substr(1), 0.0));
    const PrivateKeyBlocks beside = join_private_key_blocks(whole);
    EXPECT_EQ(beside.block_of_line, (std::vector<std::size_t>{no, 0, 0, 0, 0, 0}));

    // Pieces on two rows, or out of order, are no boundary.
    std::vector<OcrLine> rows = pieces(kBegin, 0.0);
    // Moves the line box alone and leaves the character boxes, as does the swap below. That is
    // enough to undo the boundary, so it is the line boxes that decide whether two pieces belong
    // together.
    rows[1].bbox.y += 20.0;
    rows.push_back(line_of(kB64, 2.0));
    EXPECT_EQ(join_private_key_blocks(rows).block_of_line, (std::vector<std::size_t>{no, no, no}));
    std::vector<OcrLine> swapped = pieces(kBegin, 0.0);
    // Now "PRIVATE KEY-----" lies to the left of the opening piece. List order still looks right,
    // so this fails if the pieces are matched by order alone. With no boundary, the body line
    // joins nothing either.
    std::swap(swapped[0].bbox.x, swapped[1].bbox.x);
    swapped.push_back(line_of(kB64, 1.0));
    EXPECT_EQ(join_private_key_blocks(swapped).block_of_line,
              (std::vector<std::size_t>{no, no, no}));
}

// A number before the base64 is accepted as a line number only if it continues a count, because
// ordinary prose can open with a number too. The count normally comes from the boundary, downward
// from a BEGIN and upward from an END; a line that doesn't fit ends the walk.
TEST(JoinPrivateKeyBlocks, LineNumbersJoinOnlyWhenTheyCountOnFromTheBoundary) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<int> starts;
    };
    // The leading space separates this body text from the number put before it; the glued cases
    // leave it out on purpose.
    const std::string b = " " + kB64;
    // One wrong digit is tolerated in a longer number: after 35 comes 36, and the 38 read there
    // differs in one digit. In a one-digit number that would allow anything, so 7 after 3 is
    // refused. A boundary without a number relies on the lines beside it agreeing with each other:
    // 8, 9, 10 or 14, 15 join, while 8, 12 or a single numbered line don't.
    const Case kCases[] = {
        {"prose opening with a number after a bare boundary", {kBegin, "30" + b}, {0, -1}},
        {"prose opening with a number above a bare boundary", {"12" + b, kEnd}, {-1, 1}},
        {"numbers that jump", {"29 " + kBegin, "47" + b, "48" + b}, {0, -1, -1}},
        {"numbers that run backwards", {"29 " + kBegin, "28" + b}, {0, -1}},
        {"a lone digit must be the next one", {"3 " + kBegin, "7" + b}, {0, -1}},
        {"one digit misread", {"35 " + kBegin, "38" + b, "37" + b, "38 " + kEnd}, {0, 0, 0, 0}},
        {"a wrapped line has no number", {"29 " + kBegin, "30" + b, kB64, "31" + b}, {0, 0, 0, 0}},
        {"a number glued to the base64", {"29 " + kBegin, "30" + kB64, "31" + b}, {0, 0, 0}},
        {"number glued to the boundary", {"29" + kBegin, "30" + b, "31" + kEnd}, {0, 0, 0}},
        {"numbers set apart on some lines",
         {"29 " + kBegin, "30", kB64, "31" + b, "32", kB64, "33 " + kEnd},
         {0, 0, 0, 0, 0, 0, 0}},
        {"a sentence ends the key", {"29 " + kBegin, "30" + b, "31 the end."}, {0, 0, -1}},
        {"upward from a numbered end",
         {"11 key:", "12" + b, "13" + b, "14 " + kEnd},
         {-1, 1, 1, 1}},
        {"upward past a number that does not count",
         {"40" + b, "12" + b, "13 " + kEnd},
         {-1, 1, 1}},
        {"numbers past six digits are no line numbers",
         {"1234567 " + kBegin, "1234568" + b},
         {0, -1}},
        {"a bare boundary before lines that count on from each other",
         {kBegin, "8" + b, "9" + b, "10" + b},
         {0, 0, 0, 0}},
        {"a bare boundary after lines that count on from each other",
         {"key:", "14" + b, "15" + b, kEnd},
         {-1, 1, 1, 1}},
        {"a bare boundary before lines that do not count on",
         {kBegin, "8" + b, "12" + b},
         {0, -1, -1}},
    };
    for (const Case& c : kCases) EXPECT_EQ(block_starts(c.texts), c.starts) << c.name;
}

TEST_F(PlannerTest, EveryLineOfANumberedKeyIsCoveredNumberAndAll) {
    const std::vector<OcrLine> lines =
        lines_of(numbered({"tls:", kBegin, kB64, kB64, kEnd, "host: db.corp.io"}, 28, 2));
    const auto regions = plan(lines);
    ASSERT_EQ(regions.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        const RedactionRegion& r = regions[i];
        EXPECT_EQ(r.kind, DetectorKind::PrivateKey) << i;
        EXPECT_EQ((PixelRect{r.x, r.y, r.w, r.h}), pad_and_round(lines[i + 1].bbox, kRegionPadding))
            << i;
    }
    EXPECT_EQ(regions[4].kind, DetectorKind::Hostname);
}

// 129 is the BEGIN plus the 128 lines its walk may take. The remaining body lines give no key
// region, and the mail line at the end is searched as usual. Its last match is the hostname inside
// the address.
TEST_F(PlannerTest, LongUnterminatedKeyLeavesLaterLinesToTheDetectors) {
    std::vector<std::string> texts = {kBegin};
    for (int i = 0; i < 200; ++i) texts.push_back(kB64);
    texts.push_back("mail admin@corp.io");
    const auto regions = plan(lines_of(texts));
    std::size_t keys = 0;
    for (const auto& r : regions) keys += r.kind == DetectorKind::PrivateKey;
    EXPECT_EQ(keys, 129u);
    EXPECT_EQ(regions.back().kind, DetectorKind::Hostname);
}

// The address shares a line with the END, and that whole line is already covered as part of the
// key, so no email or hostname region is expected beside it.
TEST_F(PlannerTest, NoDetectorLooksInsideAKeyUnlessTheProfileLeavesKeysOut) {
    const std::vector<OcrLine> lines = lines_of({kBegin, kB64, kEnd + " admin@corp.io"});
    const auto with_keys = plan(lines);
    ASSERT_EQ(with_keys.size(), 3u);
    for (const auto& r : with_keys) EXPECT_EQ(r.kind, DetectorKind::PrivateKey);

    // With the key detector gone, the same line is open to the other detectors. The key's own
    // lines then give no regions at all.
    profile.detector_ids.erase("privateKey");
    const auto without = plan(lines);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[0].kind, DetectorKind::Email);
    EXPECT_EQ(without[1].kind, DetectorKind::Hostname);
}

// The token is put together at run time, like the key boundaries above. One region is expected
// because a less severe match lying within a severer one is dropped, and equal spans count as
// lying within.
TEST_F(PlannerTest, SecretMatchDominatesTheParameterItSitsIn) {
    const std::string jwt = std::string("ey") + "JhbGciOiJIUzI1NiJ9" + "." +
                            "eyJzdWIiOiIxMjM0NTY3ODkwIn0" + "." + "c2lnbmF0dXJlX2hlcmU";
    const auto regions = plan({line_of("GET /cb?token=" + jwt + " HTTP/1.1")});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].kind, DetectorKind::Jwt);
    EXPECT_EQ(regions[0].value, jwt);
    EXPECT_EQ(regions[0].label, "[JWT-1]");
}

// "corp.io" lies inside the address, but dropping needs a strictly higher severity, so both
// regions stay, ordered by start: 4 for the address, 10 for the host. The padded top is -3, so
// planned regions may reach outside the image and aren't clamped at this stage.
TEST_F(PlannerTest, EqualSeverityOverlapsBothStayInMatchOrder) {
    const auto regions = plan({line_of("to: alice@corp.io")});
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].kind, DetectorKind::Email);
    EXPECT_EQ(regions[0].value, "alice@corp.io");
    EXPECT_EQ(regions[0].label, "[EMAIL-1]");
    EXPECT_EQ(regions[1].kind, DetectorKind::Hostname);
    EXPECT_EQ(regions[1].value, "corp.io");
    EXPECT_EQ(regions[1].label, "[HOST-1]");
    // "alice@corp.io" spans bytes 4 to 16: boxes x 40..170, padded by 3.
    EXPECT_EQ((PixelRect{regions[0].x, regions[0].y, regions[0].w, regions[0].h}),
              (PixelRect{37.0, -3.0, 136.0, 18.0}));
}

TEST_F(PlannerTest, RegionsCarryProfileStyleFreshIdsAndSessionLabels) {
    const auto regions = plan(lines_of({"from bob@corp.io", "cc bob@corp.io"}));
    ASSERT_EQ(regions.size(), 4u);
    // Each line gives an email and then a hostname, so regions 0 and 2 are the two sightings of
    // the same address.
    EXPECT_EQ(regions[0].label, regions[2].label);
    std::set<std::string> ids;
    for (const auto& r : regions) {
        // Parsing must give back the same string, so ids have to be in the parser's standard form.
        // Character 14 is the UUID's version digit, and 4 marks a random one.
        EXPECT_EQ(parse_uuid(r.id), r.id);
        EXPECT_EQ(r.id[14], '4');
        ids.insert(r.id);
        EXPECT_EQ(r.style, StyleKind::Labeled);
        EXPECT_EQ(r.fill, FillColour::Black);
        EXPECT_FALSE(r.is_protected);
    }
    EXPECT_EQ(ids.size(), 4u);

    // Only the profile changes here. The style follows it, while the label comes from the session
    // and must stay as it was.
    profile = find_profile("client-demo");
    const auto solid = plan({line_of("bob@corp.io")});
    ASSERT_FALSE(solid.empty());
    EXPECT_EQ(solid[0].style, StyleKind::Solid);
    EXPECT_EQ(solid[0].label, "[EMAIL-1]");  // same session, same value
}

// Allowing the full address removes that match alone. The "corp.io" inside it is a separate match
// with another value, so it is still reported, and so is the other host that ends in the same
// domain.
TEST_F(PlannerTest, UserAllowlistIgnoresLetterCaseButNotSubstrings) {
    const auto regions = plan({line_of("alice@corp.io and db7.corp.io")}, {"ALICE@Corp.IO"});
    std::vector<std::string> values;
    for (const auto& r : regions) values.push_back(*r.value);
    EXPECT_EQ(values, (std::vector<std::string>{"corp.io", "db7.corp.io"}));
}

// The analyzer of the profile with the JWT detector replaced by one whose pattern backtracks
// without end on a run of "a" that no "c" follows.
Analyzer analyzer_with_runaway_detector(const Profile& profile) {
    Analyzer analyzer = build_analyzer(profile, {});
    // Swaps the detector in place, so the registry keeps its order and the other detectors stay as
    // they were.
    for (auto& detector : analyzer.registry.detectors) {
        if (detector->kind() != DetectorKind::Jwt) continue;
        // Either branch can match each "a", and the outer repeat can group them in any way, so 40
        // letters allow at least 2^40 attempts before the search could give up by itself.
        detector = std::make_unique<RegexDetector>(
            single_pattern_detector(DetectorKind::Jwt, Severity::Secret, "(?:(?:a|a)+)+c"));
    }
    return analyzer;
}

TEST_F(PlannerTest, ALineTheEngineCannotSearchFailsAloneAndTheOthersArePlanned) {
    const Analyzer analyzer = analyzer_with_runaway_detector(profile);
    // The "b" stops the run from being followed by "c". The later "c" keeps an engine that first
    // looks for a required letter from ruling the line out without searching.
    const std::string runaway = std::string(40, 'a') + "b c";
    // The runaway line appears twice among good ones, so this shows that planning carries on after
    // a failure and reports each failed line.
    const LineAnalysis planned = analyze_lines(
        analyzer, lines_of({"host 10.1.2.3", runaway, "host 10.4.5.6", runaway}), profile, session);

    std::vector<std::string> values;
    for (const auto& r : planned.regions) values.push_back(*r.value);
    EXPECT_EQ(values, (std::vector<std::string>{"10.1.2.3", "10.4.5.6"}));
    ASSERT_EQ(planned.failed_lines.size(), 2u);
    EXPECT_EQ(planned.failed_lines[0].line, 1u);
    EXPECT_EQ(planned.failed_lines[1].line, 3u);
    EXPECT_EQ(planned.failed_lines[0].reason, "jwt search failed: match limit exceeded");
    EXPECT_EQ(describe_line_failures(planned.failed_lines),
              "Detection failed on line 2: jwt search failed: match limit exceeded; "
              "line 4: jwt search failed: match limit exceeded");

    // Scanning a single text has no other lines to carry on with, so the same failure comes back
    // as the error of the whole call.
    const auto scanned = scan_text(analyzer, profile, runaway);
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error(), "jwt search failed: match limit exceeded");
}

// Checks both sides of the limit: one byte over fails, exactly at the limit is still searched and
// yields its address. The long run of "q" looks like base64, so without the length check the key
// above could have taken it in; the expected key value ends before it.
TEST_F(PlannerTest, ALineOverTheLengthLimitFailsAndJoinsNoKey) {
    // The long lines carry a line box only: their spans fall back to it.
    const auto text_line = [](std::string text, double row) {
        OcrLine l;
        l.text = std::move(text);
        l.bbox = PixelRect{0.0, 20.0 * row, 500.0, 12.0};
        return l;
    };
    std::string at_limit = "host 10.9.8.7 ";
    at_limit.resize(kMaxLineBytes, 'x');
    const std::vector<OcrLine> lines = {line_of(kBegin, 0), line_of(kB64, 1),
                                        text_line(std::string(kMaxLineBytes + 1, 'q'), 2),
                                        text_line(at_limit, 3)};
    struct Case {
        const char* name;
        bool keys;
        std::vector<std::string> values;
    };
    const Case kCases[] = {
        {"with keys", true, {kBegin + "\n" + kB64, kBegin + "\n" + kB64, "10.9.8.7"}},
        {"without keys", false, {"10.9.8.7"}},
    };
    // Erasing the detector lasts for the rest of the test, so the case with keys has to come
    // first.
    for (const Case& c : kCases) {
        if (!c.keys) profile.detector_ids.erase("privateKey");
        const LineAnalysis planned =
            analyze_lines(build_analyzer(profile, {}), lines, profile, session);
        // The key's value is expected twice, once for each of its two lines.
        std::vector<std::string> values;
        for (const auto& r : planned.regions) values.push_back(*r.value);
        EXPECT_EQ(values, c.values) << c.name;
        ASSERT_EQ(planned.failed_lines.size(), 1u) << c.name;
        EXPECT_EQ(planned.failed_lines[0].line, 2u) << c.name;
        EXPECT_EQ(planned.failed_lines[0].reason, "the line is longer than 1048576 bytes")
            << c.name;
    }
}

TEST(DescribeLineFailures, NamesTheFirstFewLinesFromOne) {
    struct Case {
        std::size_t count;
        std::string text;
    };
    const Case kCases[] = {
        {1, "Detection failed on line 1: r0"},
        {3, "Detection failed on line 1: r0; line 3: r1; line 5: r2"},
        {4, "Detection failed on line 1: r0; line 3: r1; line 5: r2; and 1 more line"},
        {6, "Detection failed on line 1: r0; line 3: r1; line 5: r2; and 3 more lines"},
    };
    for (const Case& c : kCases) {
        std::vector<LineFailure> failures;
        for (std::size_t i = 0; i < c.count; ++i)
            failures.push_back({2 * i, "r" + std::to_string(i)});
        EXPECT_EQ(describe_line_failures(failures), c.text);
    }
}

// The dominance rule as stated, comparing every pair: the reference for find_dominated.
std::vector<bool> dominated_by_every_pair(const std::vector<DetectorMatch>& matches) {
    std::vector<bool> out;
    for (const DetectorMatch& m : matches) {
        // Severity must be strictly higher, so a match can't dominate itself and two equals both
        // survive. The span test includes equal ends: 4 to 8 lies within 4 to 8 and within 0 to 8,
        // but not within 5 to 8.
        out.push_back(std::any_of(matches.begin(), matches.end(), [&](const DetectorMatch& o) {
            return o.severity > m.severity && o.start <= m.start && m.end <= o.end;
        }));
    }
    return out;
}

TEST(FindDominated, AgreesWithComparingEveryPairOnRandomLines) {
    // A fixed seed gives the same sequence on each run with the same library, so a failing round
    // number can be reproduced.
    std::mt19937 random(45);
    for (int round = 0; round < 3000; ++round) {
        // Few positions and short spans, so equal starts, equal ends and nesting are common;
        // now and then a span that ends before it starts, which the rule handles like any.
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 40)(random);
        const std::size_t positions = std::uniform_int_distribution<std::size_t>(1, 30)(random);
        std::uniform_int_distribution<std::size_t> start(0, positions);
        std::uniform_int_distribution<int> length(-1, 12);
        // Draws any value from 0 to kSeverityCount - 1 and casts it below, which relies on the
        // severities being numbered from zero without gaps.
        std::uniform_int_distribution<int> severity(0, kSeverityCount - 1);
        std::vector<DetectorMatch> matches(count);
        for (DetectorMatch& m : matches) {
            m.start = start(random);
            // The sum is done signed and cut off at 0: start 0 with length -1 gives end 0, where
            // unsigned arithmetic would wrap to a huge end.
            m.end = static_cast<std::size_t>(
                std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(m.start) + length(random)));
            m.severity = static_cast<Severity>(severity(random));
        }
        ASSERT_EQ(find_dominated(matches), dominated_by_every_pair(matches)) << "round " << round;
    }
}

// Edges are padded first and rounded outward after, and the size is taken from the rounded edges.
// For x 10.5 and width 30, the left edge 7.5 becomes 7 and the right edge 43.5 becomes 44, which
// makes the width 37. An empty rectangle still grows to 6 by 6.
TEST(PadAndRound, FloorsLeftTopAndCeilsRightBottom) {
    struct Case {
        PixelRect in;
        PixelRect out;
    };
    const Case kCases[] = {
        {{10.5, 20.0, 30.0, 12.0}, {7.0, 17.0, 37.0, 18.0}},
        {{0.0, 0.0, 0.0, 0.0}, {-3.0, -3.0, 6.0, 6.0}},
        {{-1.25, 2.75, 0.5, 0.5}, {-5.0, -1.0, 8.0, 8.0}},
    };
    for (const Case& c : kCases) EXPECT_EQ(pad_and_round(c.in, 3.0), c.out);
}

TEST(SpanRect, FallsBackToTheLineBoxWhenTheCharactersGiveNone) {
    OcrLine l = line_of("abcdef");
    // Moves the line box far from the character boxes, which stay within x 0 to 60, so a fallback
    // can't be mistaken for a result computed from characters.
    l.bbox = PixelRect{100.0, 200.0, 50.0, 10.0};
    const PixelRect line_box = pad_and_round(l.bbox, 3.0);

    OcrLine zero_width = l;
    for (auto& b : zero_width.char_boxes) b.w = 0.0;
    EXPECT_EQ(span_rect(zero_width, 1, 4, 3.0), line_box);

    EXPECT_EQ(span_rect(l, 2, 2, 3.0), line_box);  // empty range
    EXPECT_EQ(span_rect(l, 4, 2, 3.0), line_box);  // reversed range
    EXPECT_EQ(span_rect(l, 3, 7, 3.0), line_box);  // beyond the boxes

    // Unusable boxes are skipped, the rest still bound the span.
    OcrLine mixed = l;
    mixed.char_boxes[1].h = -4.0;
    mixed.char_boxes[2].x = kNaN;
    mixed.char_boxes[3].w = kInf;
    // Of bytes 1 to 5, the first three have unusable boxes. Boxes 4 and 5 span x 40 to 60, which
    // padding by 3 turns into 37 to 63, so the width is 26.
    EXPECT_EQ(span_rect(mixed, 1, 6, 3.0), (PixelRect{37.0, -3.0, 26.0, 18.0}));
}

// 1e308 is finite, but adding it to itself overflows to infinity, so checking the inputs alone
// wouldn't catch it. No rectangle is compared here: what counts is that bad boxes don't cost a
// finding, with one region for the access key and one for each key boundary.
TEST_F(PlannerTest, NonFiniteGeometryNeverStopsPlanning) {
    const double weird[] = {kNaN, kInf, -kInf, 1e308, -1e308};
    for (const double v : weird) {
        OcrLine l = line_of("key " + std::string("AKI") + "AABCDEFGHIJKLMNOP");
        for (auto& b : l.char_boxes) b = PixelRect{v, v, v, v};
        l.bbox = PixelRect{v, v, v, v};
        const auto regions = plan({l, line_of(kBegin), line_of(kEnd)});
        ASSERT_EQ(regions.size(), 3u) << v;
        EXPECT_EQ(regions[0].kind, DetectorKind::AwsAccessKey);
    }
}

}  // namespace
}  // namespace veilmark

/*
 * Checks how labels are fitted and drawn into redacted regions: reading the font and its kerning,
 * measuring and shortening the text, rasterising outlines and writing ink into pixels. The cases
 * that need a real face share one font, loaded on first use, and are skipped when it cannot be
 * loaded. Kerning tables are built byte by byte with small big-endian writers, which also serve to
 * graft such a table onto the real font. The fitting is compared with a slow reference that must
 * reproduce its text and size exactly. The drawing cases then count or compare pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/redaction/engine.h"
#include "core/redaction/label_drawing.h"
#include "core/redaction/label_font.h"
#include "core/redaction/tests/burning/test_images.h"

namespace veilmark {
namespace {

using test::region;
using test::screenshot;

// U+2026 in UTF-8. It is three bytes long, which matters where cut labels are split by byte
// length.
const std::string kEllipsis = "\xE2\x80\xA6";

// The font is loaded once, on the first call, and lives until the program ends, so the returned
// pointer stays valid across tests. A failed load is remembered too and gives null on each call.
const LabelFont* test_font() {
    static const std::optional<LabelFont> font = []() -> std::optional<LabelFont> {
        auto f = LabelFont::from_file(VEILMARK_TEST_FONT);
        if (!f) return std::nullopt;
        return std::move(*f);
    }();
    return font ? &*font : nullptr;
}

// Declares a local named font in the calling test. The skip works by returning from the enclosing
// function, so the macro belongs directly in a test body and not in a helper that returns a value.
// The trailing static_assert takes up the semicolon written after the macro.
#define REQUIRE_FONT()                                             \
    const LabelFont* font = test_font();                           \
    if (font == nullptr) {                                         \
        GTEST_SKIP() << "label font missing: " VEILMARK_TEST_FONT; \
    }                                                              \
    static_assert(true)

TEST(LabelFont, RejectsFilesThatAreNotFonts) {
    EXPECT_FALSE(LabelFont::from_bytes({}).has_value());
    // 300 bytes are more than a font header needs, so this input has to be refused for its content
    // and not for its length.
    EXPECT_FALSE(LabelFont::from_bytes(std::vector<std::uint8_t>(300, 0x41)).has_value());
    EXPECT_FALSE(LabelFont::from_file("/nonexistent/DejaVuSansMono.ttf").has_value());
    // A directory exists but cannot be read as a file; it must give an error value just as a
    // missing path does.
    EXPECT_FALSE(LabelFont::from_file(std::filesystem::temp_directory_path().string()).has_value());
}

TEST(LabelFont, ReadsTheMonospaceFaceInFontUnits) {
    REQUIRE_FONT();
    const std::uint16_t a = font->glyph_id(U'A');
    const std::uint16_t i = font->glyph_id(U'i');
    EXPECT_NE(a, 0);
    EXPECT_NE(a, i);
    // U+10FFFF is a noncharacter that fonts do not map, so the lookup falls back to glyph 0, the
    // missing glyph.
    EXPECT_EQ(font->glyph_id(U'\U0010FFFF'), 0);
    ASSERT_TRUE(font->advance(a).has_value());
    EXPECT_GT(*font->advance(a), 0);
    // Two different glyphs with equal advances are what makes the face monospaced. The test for
    // measured text relies on this.
    EXPECT_EQ(font->advance(a), font->advance(i));
    EXPECT_GT(font->ascender(), 0);
    // The descender lies below the baseline and is negative, so the line height is ascender minus
    // descender, not their sum.
    EXPECT_LT(font->descender(), 0);
    const auto outline = font->outline(a);
    ASSERT_TRUE(outline.has_value());
    EXPECT_LT(outline->x_min, outline->x_max);
    EXPECT_LT(outline->y_min, outline->y_max);
    EXPECT_EQ(outline->commands.front().kind, OutlineCommand::Kind::Move);
    // A space has a glyph but nothing to draw, so its outline is absent. Callers must not take
    // that for a missing character.
    EXPECT_FALSE(font->outline(font->glyph_id(U' ')).has_value());
}

// Builders for legacy kerning tables: the two-field form (version 0) and the four-field form.
void be16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    be16(v, x >> 16);
    be16(v, x & 0xFFFF);
}
struct Pair {
    std::uint16_t l, r;
    std::int16_t v;
};
// Body of a format 0 subtable: the pair count, three search fields left at zero, then 6 bytes per
// pair, so 8 + 6n bytes in all. Pairs are written in the order given, which lets a test supply
// them unsorted.
std::vector<std::uint8_t> pairs_body(const std::vector<Pair>& pairs) {
    std::vector<std::uint8_t> b;
    be16(b, static_cast<std::uint32_t>(pairs.size()));
    be16(b, 0);
    be16(b, 0);
    be16(b, 0);
    for (const Pair& p : pairs) {
        be16(b, p.l);
        be16(b, p.r);
        be16(b, static_cast<std::uint16_t>(p.v));
    }
    return b;
}
std::vector<std::uint8_t> kern_v0(
    const std::vector<std::pair<std::uint16_t, std::vector<Pair>>>& subs) {
    std::vector<std::uint8_t> t;
    be16(t, 0);
    be16(t, static_cast<std::uint32_t>(subs.size()));
    for (const auto& [coverage, pairs] : subs) {
        const auto body = pairs_body(pairs);
        be16(t, 0);
        // The length includes the subtable's own 6-byte header. With one pair the body is 14 bytes
        // and the length 20.
        be16(t, static_cast<std::uint32_t>(6 + body.size()));
        be16(t, coverage);
        t.insert(t.end(), body.begin(), body.end());
    }
    return t;
}
std::vector<std::uint8_t> kern_v1(
    const std::vector<std::pair<std::uint16_t, std::vector<Pair>>>& subs) {
    std::vector<std::uint8_t> t;
    be32(t, 0x00010000);
    be32(t, static_cast<std::uint32_t>(subs.size()));
    for (const auto& [coverage, pairs] : subs) {
        const auto body = pairs_body(pairs);
        // Here the length is 32 bits wide and includes an 8-byte header, so one pair gives 22. The
        // field after the coverage is left at zero.
        be32(t, static_cast<std::uint32_t>(8 + body.size()));
        be16(t, coverage);
        be16(t, 0);
        t.insert(t.end(), body.begin(), body.end());
    }
    return t;
}

// Values from several subtables are not added up: two matches of -40 and -90 give -40, not -130.
// The coverage bits differ between the two forms, so 0x0000 marks a vertical subtable in the
// two-field form and a horizontal one in the four-field form. A pair that is not found gives 0.
TEST(KernTable, FirstHorizontalSubtableHoldingThePairWins) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> table;
        std::uint16_t l, r;
        std::int16_t want;
    };
    const Case kCases[] = {
        {"first of two wins", kern_v0({{0x0001, {{5, 6, -40}}}, {0x0001, {{5, 6, -90}}}}), 5, 6,
         -40},
        {"later subtable fills a gap", kern_v0({{0x0001, {{1, 2, -10}}}, {0x0001, {{5, 6, -90}}}}),
         5, 6, -90},
        {"vertical subtable skipped", kern_v0({{0x0000, {{5, 6, -40}}}, {0x0001, {{5, 6, 12}}}}), 5,
         6, 12},
        {"pair order matters", kern_v0({{0x0001, {{5, 6, -40}}}}), 6, 5, 0},
        {"unsorted pairs still found", kern_v0({{0x0001, {{9, 9, 3}, {1, 1, 7}}}}), 1, 1, 7},
        {"four-field header", kern_v1({{0x0000, {{3, 4, -25}}}}), 3, 4, -25},
        {"four-field variation skipped", kern_v1({{0x2000, {{3, 4, -25}}}, {0x0000, {{3, 4, 8}}}}),
         3, 4, 8},
        {"four-field vertical skipped", kern_v1({{0x8000, {{3, 4, -25}}}}), 3, 4, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(KernTable::parse(c.table).lookup(c.l, c.r), c.want) << c.name;
    }
}

TEST(KernTable, TruncatedTablesNeverReadPastTheirEnd) {
    auto t = kern_v0({{0x0001, {{5, 6, -40}, {7, 8, -50}}}});
    // The table is 4 + 6 + 8 + 12 = 30 bytes long, and each shorter prefix is tried, the empty one
    // included. The looked-up value is not checked, because what matters is that parsing a vector
    // of just n bytes stays within it.
    for (std::size_t n = 0; n < t.size(); ++n) {
        const std::vector<std::uint8_t> cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
        (void)KernTable::parse(cut).lookup(7, 8);
    }
    t.erase(t.end() - 6, t.end());  // the second pair is gone but the count still says two
    // The pair that is still complete must be found although the stated length and count both run
    // past the end.
    EXPECT_EQ(KernTable::parse(t).lookup(5, 6), -40);
    EXPECT_EQ(KernTable::parse(t).lookup(7, 8), 0);
}

TEST(MeasureText, SumsScaledAdvances) {
    REQUIRE_FONT();
    EXPECT_EQ(measure_text(*font, "", 20.0), 0.0);
    // The pixel size is spread over ascender minus descender, not over the em. The advance is
    // scaled in single precision and the sum taken in double, which the expected value has to copy
    // to agree this closely.
    const float scale = 20.0f / static_cast<float>(font->ascender() - font->descender());
    const float one = static_cast<float>(*font->advance(font->glyph_id(U'E'))) * scale;
    // Five times one advance is enough because the face is monospaced and has no kerning.
    EXPECT_DOUBLE_EQ(measure_text(*font, "EMAIL", 20.0), 5.0 * one);
}

TEST(FitLabel, SizeFollowsTheRegionHeightWithinLimits) {
    REQUIRE_FONT();
    struct Case {
        std::uint32_t bh;
        double size;
    };
    // The size is 0.72 of the height, held between 8 and 240: height 400 would give 288 and is
    // capped, height 10 would give 7.2 and is raised. The width of 5000 keeps the other limit out
    // of play.
    const Case kCases[] = {{40, 40 * 0.72}, {200, 144.0}, {400, 240.0}, {10, 8.0}};
    for (const Case& c : kCases) {
        const FittedLabel f = fit_label(*font, "[IP-1]", 5000, c.bh);
        EXPECT_EQ(f.text, "[IP-1]");
        EXPECT_DOUBLE_EQ(f.size, c.size) << c.bh;
    }
}

TEST(FitLabel, ShrinksToTheWidthThenCutsWithAnEllipsis) {
    REQUIRE_FONT();
    const std::string label = "[EMAIL-1]";
    const double size0 = 40 * 0.72;
    const double w0 = measure_text(*font, label, size0);
    ASSERT_LT(w0, 200.0);

    // 206 wide leaves 200 after the 6 pixels held back, and the label is already known to be
    // narrower than that.
    const FittedLabel wide = fit_label(*font, label, 206, 40);
    EXPECT_EQ(wide.text, label);
    EXPECT_EQ(wide.size, size0);

    // 56 wide: avail 50; shrunk in proportion, kept at that size only if it then measures
    // at most 50 with no tolerance.
    const double shrunk = 50.0 * size0 / w0;
    const FittedLabel narrow = fit_label(*font, label, 56, 40);
    if (measure_text(*font, label, shrunk) <= 50.0) {
        EXPECT_EQ(narrow.text, label);
        EXPECT_EQ(narrow.size, shrunk);
    } else {
        EXPECT_EQ(narrow.size, 8.0);
    }

    // 26 wide: avail 20 and the label is too wide even at 8 pixels.
    ASSERT_GT(measure_text(*font, label, 8.0), 20.0);
    const FittedLabel cut = fit_label(*font, label, 26, 40);
    EXPECT_EQ(cut.size, 8.0);
    ASSERT_GT(cut.text.size(), kEllipsis.size());
    // What remains after taking off the ellipsis must be a prefix of the label, so text is cut
    // from the end only.
    const std::string kept = cut.text.substr(0, cut.text.size() - kEllipsis.size());
    EXPECT_EQ(cut.text.substr(kept.size()), kEllipsis);
    EXPECT_EQ(label.substr(0, kept.size()), kept);
    EXPECT_LE(measure_text(*font, cut.text, 8.0), 20.0);
    // One more character would no longer fit, so the cut is the longest possible. Adding one byte
    // adds one character here because the label is ASCII.
    EXPECT_GT(measure_text(*font, label.substr(0, kept.size() + 1) + kEllipsis, 8.0), 20.0);
}

TEST(FitLabel, LastResortsInVeryNarrowRegions) {
    REQUIRE_FONT();
    struct Case {
        const char* name;
        std::string label;
        std::uint32_t bw;
        std::string want;
    };
    // Each width leaves a single pixel of room: 7 - 6 is 1, and 3 and 4 are raised to 1. Nothing
    // fits in that, so these cases show what is still drawn: one character is kept whatever its
    // width, and the ellipsis is added only if something was dropped.
    const Case kCases[] = {
        {"one character is drawn unchanged", "X", 7, "X"},
        {"two characters keep one plus ellipsis", "AB", 7, "A" + kEllipsis},
        {"avail floors at one pixel", "[EMAIL-12]", 3, "[" + kEllipsis},
        {"multi-byte characters go whole", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4,
         "\xC3\xA9" + kEllipsis},
    };
    for (const Case& c : kCases) {
        const FittedLabel f = fit_label(*font, c.label, c.bw, 30);
        EXPECT_EQ(f.text, c.want) << c.name;
        EXPECT_EQ(f.size, 8.0) << c.name;
    }
}

// fit_label as it reads plainly: measure every cut with the ellipsis afresh. The reference the
// fitting is checked against.
FittedLabel fit_label_measuring_every_cut(const LabelFont& font, std::string_view label,
                                          std::uint32_t bw, std::uint32_t bh) {
    // The width becomes a double before 6 is subtracted, since in unsigned arithmetic a width
    // below 6 would wrap to a huge value. The floor of 1 keeps the room positive.
    const double avail = std::max(static_cast<double>(bw) - 6.0, 1.0);
    const double size0 = std::max(std::min(static_cast<double>(bh) * 0.72, 240.0), 8.0);
    const double w0 = measure_text(font, label, size0);
    // The division is reached only when w0 exceeds avail, which is at least 1, so w0 cannot be
    // zero there.
    const double size = avail < w0 ? std::max(avail * size0 / w0, 8.0) : size0;
    // An empty label measures 0 and returns here, so the list of character ends below has at least
    // one entry.
    if (measure_text(font, label, size) <= avail) return {std::string(label), size};
    // Character boundaries by the decoder's rule: a well-formed sequence is one character,
    // every other byte stands alone.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < label.size();) {
        const auto b = static_cast<unsigned char>(label[i]);
        const std::size_t len = b < 0x80             ? 1
                                : (b & 0xE0) == 0xC0 ? 2
                                : (b & 0xF0) == 0xE0 ? 3
                                : (b & 0xF8) == 0xF0 ? 4
                                                     : 1;
        std::size_t step = 1;
        if (len > 1 && i + len <= label.size()) {
            // The shift leaves just the payload bits of the lead byte: 5, 4 or 3 of them for
            // lengths 2, 3 and 4. For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
            char32_t c = b & (0x7F >> len);
            bool ok = true;
            for (std::size_t k = 1; k < len; ++k) {
                const auto cb = static_cast<unsigned char>(label[i + k]);
                ok = ok && (cb & 0xC0) == 0x80;
                c = (c << 6) | (cb & 0x3F);
            }
            // A sequence that encodes a value too small for its length is ill-formed. C0 80
            // decodes to 0, which is below 0x80, so its two bytes count as two characters.
            const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            // Surrogates and values above 0x10FFFF are refused as well. The step then stays at 1,
            // and the following bytes are examined on their own.
            if (ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) step = len;
        }
        i += step;
        ends.push_back(i);
    }
    std::size_t keep = ends.size();
    // The search runs from the longest cut down, so the first that fits is the longest, even where
    // negative kerning makes a longer cut narrower than a shorter one. It stops at one character
    // whether or not that fits.
    while (keep >= 2 && measure_text(font, std::string(label.substr(0, ends[keep - 1])) + kEllipsis,
                                     8.0) > avail)
        --keep;
    // Nothing was dropped, so no ellipsis is added. This happens for a single character, and for a
    // label whose shrunk size just failed the check above but which fits at 8 with room for the
    // ellipsis to spare.
    if (keep == ends.size()) return {std::string(label), 8.0};
    return {std::string(label.substr(0, ends[keep - 1])) + kEllipsis, 8.0};
}

// The font's file with a kerning table added: the face has none of its own, and the width of a
// cut includes the pair kerning into the ellipsis.
std::vector<std::uint8_t> with_kern_table(const std::vector<std::uint8_t>& font,
                                          const std::vector<std::uint8_t>& kern) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(font[at] << 8 | font[at + 1]);
    };
    // The table count is at byte 4 of the header, and the directory starts at byte 12 with 16
    // bytes per table: tag, checksum, offset and length.
    const auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    const std::size_t count = u16(4);
    const std::size_t directory_end = 12 + 16 * count;
    // The tables are copied as one block, which keeps their spacing. A single shift of 16 thus
    // corrects each offset, whatever order the tables are in. The padding puts the added table on
    // a 4-byte boundary.
    std::vector<std::uint8_t> data(font.begin() + static_cast<std::ptrdiff_t>(directory_end),
                                   font.end());
    while (data.size() % 4 != 0) data.push_back(0);
    // Every table moves by the one directory entry added; the kerning table goes last.
    struct Entry {
        std::uint32_t tag, checksum, offset, length;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 12 + 16 * i;
        entries.push_back({u32(at), u32(at + 4), u32(at + 8) + 16, u32(at + 12)});
    }
    // The checksum is left at zero; the caller asserts that the font still loads.
    entries.push_back({0x6B65726E,  // "kern"
                       0, static_cast<std::uint32_t>(directory_end + 16 + data.size()),
                       static_cast<std::uint32_t>(kern.size())});
    // The directory of a font file is ordered by tag, so a reader may search it by halves. Sorting
    // changes only the entries, as the table data is found through the offsets.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::vector<std::uint8_t> out(font.begin(), font.begin() + 12);
    // Only the table count in the copied 12-byte header is rewritten, high byte first.
    out[4] = static_cast<std::uint8_t>((count + 1) >> 8);
    out[5] = static_cast<std::uint8_t>(count + 1);
    for (const Entry& e : entries) {
        be32(out, e.tag);
        be32(out, e.checksum);
        be32(out, e.offset);
        be32(out, e.length);
    }
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), kern.begin(), kern.end());
    return out;
}

// Compares the real fitting with the slow reference on 1500 random labels per face, first on the
// plain font and then on the one with kerning added. Text and size must match exactly, so the two
// have to agree on the arithmetic as well as on where characters end.
TEST(FitLabel, CutsLikeMeasuringEveryCutOnRandomLabels) {
    REQUIRE_FONT();
    // Pieces of labels: ASCII, multi-byte characters, a combining mark, a character the face
    // lacks, the ellipsis itself, and ill-formed bytes.
    const std::string kPieces[] = {"[",
                                   "]",
                                   "-",
                                   "1",
                                   "7",
                                   "A",
                                   "V",
                                   "W",
                                   "i",
                                   "l",
                                   "T",
                                   "o",
                                   "\xC3\xA9",
                                   "\xE2\x82\xAC",
                                   "\xF0\x9D\x84\x9E",
                                   "\xCC\x81",
                                   "\xE6\xBC\xA2",
                                   kEllipsis,
                                   "\xFF",
                                   "\xC3",
                                   "\xE2\x82",
                                   " "};

    // Kerning between the ASCII pieces and into the ellipsis, some pairs negative.
    std::mt19937 random(45);
    std::vector<Pair> pairs;
    const std::u32string kerned = U"[]-17AVWilTo\u2026";
    for (const char32_t l : kerned) {
        for (const char32_t r : kerned) {
            const int value = std::uniform_int_distribution<int>(-300, 200)(random);
            // Drops about a third of the 169 pairs, zero values among them, so kerned and unkerned
            // neighbours mix within a label.
            if (value % 3 != 0)
                pairs.push_back({font->glyph_id(l), font->glyph_id(r), std::int16_t(value)});
        }
    }
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(VEILMARK_TEST_FONT, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto kerned_font = LabelFont::from_bytes(with_kern_table(bytes, kern_v0({{0x0001, pairs}})));
    ASSERT_TRUE(kerned_font.has_value()) << kerned_font.error();
    const std::uint16_t a = font->glyph_id(U'A'), v = font->glyph_id(U'V');
    // Shows that the grafted table is in effect. If it were ignored, the second face would behave
    // like the first and the comparison would prove nothing new.
    ASSERT_NE(kerned_font->kerning(a, v), 0);

    const LabelFont* faces[] = {font, &*kerned_font};
    for (const LabelFont* face : faces) {
        for (int round = 0; round < 1500; ++round) {
            std::string label;
            // Zero pieces are allowed, so the empty label is covered too.
            const int pieces = std::uniform_int_distribution<int>(0, 60)(random);
            for (int i = 0; i < pieces; ++i)
                label += kPieces[std::uniform_int_distribution<std::size_t>(
                    0, std::size(kPieces) - 1)(random)];
            // The range starts at 0 to include widths below the 6 pixels held back. Heights up to
            // 80 reach a size of 57.6 at most, so the upper limit of 240 is left to the test of
            // heights.
            const auto bw = std::uniform_int_distribution<std::uint32_t>(0, 320)(random);
            const auto bh = std::uniform_int_distribution<std::uint32_t>(0, 80)(random);
            const FittedLabel fast = fit_label(*face, label, bw, bh);
            const FittedLabel plain = fit_label_measuring_every_cut(*face, label, bw, bh);
            // Stops at the first difference, and the message carries the round and the region
            // size.
            ASSERT_EQ(fast.text, plain.text) << "round " << round << ", " << bw << " x " << bh;
            ASSERT_EQ(fast.size, plain.size) << "round " << round << ", " << bw << " x " << bh;
        }
    }
}

TEST(RasterizeCoverage, ExactAreaOfStraightEdges) {
    using K = OutlineCommand::Kind;
    // The contour is left open at (x0, y1), so the rasteriser has to close it back to the start.
    // Without that closing edge the left side would be missing.
    auto rect = [](float x0, float y0, float x1, float y1) {
        return std::vector<OutlineCommand>{{K::Move, {}, {}, {x0, y0}},
                                           {K::Line, {}, {}, {x1, y0}},
                                           {K::Line, {}, {}, {x1, y1}},
                                           {K::Line, {}, {}, {x0, y1}}};
    };
    {
        // The coverage is stored row by row, so pixel (x, y) is at y * width + x. Edges on whole
        // pixels must give exactly 0 or 1.
        const auto cov = rasterize_coverage(rect(1, 1, 3, 3), 4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_FLOAT_EQ(cov[y * 4 + x], (x >= 1 && x < 3 && y >= 1 && y < 3) ? 1.0f : 0.0f);
    }
    {
        const auto half = rasterize_coverage(rect(0, 0, 0.5f, 1), 2, 1);
        EXPECT_FLOAT_EQ(half[0], 0.5f);
        EXPECT_FLOAT_EQ(half[1], 0.0f);
        // Sampling each pixel on a coarse grid could round 0.49 to a half; only true area gives
        // this value.
        const auto less = rasterize_coverage(rect(0, 0, 0.49f, 1), 2, 1);
        EXPECT_NEAR(less[0], 0.49f, 1e-6f);
    }
    {
        // A diagonal through one pixel covers half of it, whichever way the contour turns.
        const std::vector<OutlineCommand> tri = {
            {K::Move, {}, {}, {0, 0}}, {K::Line, {}, {}, {1, 1}}, {K::Line, {}, {}, {0, 1}}};
        const std::vector<OutlineCommand> tri_rev = {
            {K::Move, {}, {}, {0, 0}}, {K::Line, {}, {}, {0, 1}}, {K::Line, {}, {}, {1, 1}}};
        EXPECT_FLOAT_EQ(rasterize_coverage(tri, 1, 1)[0], 0.5f);
        EXPECT_FLOAT_EQ(rasterize_coverage(tri_rev, 1, 1)[0], 0.5f);
    }
}

TEST(RasterizeCoverage, CurvesEncloseTheirArea) {
    using K = OutlineCommand::Kind;
    // A circle of radius 8 from four cubic arcs.
    const float r = 8, c = 8, k = 0.5523f * r;
    const std::vector<OutlineCommand> circle = {
        {K::Move, {}, {}, {c + r, c}},
        {K::Cubic, {c + r, c + k}, {c + k, c + r}, {c, c + r}},
        {K::Cubic, {c - k, c + r}, {c - r, c + k}, {c - r, c}},
        {K::Cubic, {c - r, c - k}, {c - k, c - r}, {c, c - r}},
        {K::Cubic, {c + k, c - r}, {c + r, c - k}, {c + r, c}}};
    const auto cov = rasterize_coverage(circle, 16, 16);
    double area = 0;
    for (float v : cov) area += v;
    EXPECT_NEAR(area, 3.14159265 * r * r, 1.0);  // flattening trims a sliver along the arc
    // Pixel (8, 8) touches the centre and is fully covered. The nearest point of the corner pixel
    // is about 9.9 from the centre, beyond the radius of 8, so that pixel stays empty.
    EXPECT_FLOAT_EQ(cov[8 * 16 + 8], 1.0f);
    EXPECT_FLOAT_EQ(cov[0], 0.0f);
}

// Blended edges and leftover source colours both end up in the third count, so a zero there means
// each pixel is either pure ink or pure fill.
struct InkCount {
    int text = 0;
    int fill = 0;
    int other = 0;
};

// The bounds are half-open. Ink is tested before fill, so the two values must differ or the fill
// would be counted as text.
InkCount count_ink(const RgbImage& img, PixelBounds b, std::uint8_t fill, std::uint8_t ink) {
    InkCount n;
    for (std::uint32_t y = b.y0; y < b.y1; ++y)
        for (std::uint32_t x = b.x0; x < b.x1; ++x) {
            const std::uint8_t* p = img.at(x, y);
            if (p[0] != p[1] || p[1] != p[2])
                ++n.other;
            else if (p[0] == ink)
                ++n.text;
            else if (p[0] == fill)
                ++n.fill;
            else
                ++n.other;
        }
    return n;
}

TEST(DrawLabel, TextColourFollowsTheFillWithoutBlending) {
    REQUIRE_FONT();
    const RgbImage src = screenshot(260, 60);
    struct Case {
        FillColour fill;
        std::uint8_t fill_v, ink;
    };
    const Case kCases[] = {
        {FillColour::White, 255, 0}, {FillColour::Black, 0, 255}, {FillColour::Grey, 128, 255}};
    for (const Case& c : kCases) {
        // Takes position and size, while the count below takes corners: 20 + 206 = 226 and 10 + 40
        // = 50.
        auto r = region(20, 10, 206, 40, StyleKind::Labeled, c.fill);
        r.label = "[EMAIL-1]";
        const RgbImage out = burn_regions(font, src, std::vector{r});
        const InkCount n = count_ink(out, {20, 10, 226, 50}, c.fill_v, c.ink);
        EXPECT_GT(n.text, 200);
        // The lower limits show that a readable amount of text was drawn and that the fill still
        // dominates.
        EXPECT_GT(n.fill, n.text);
        EXPECT_EQ(n.other, 0);
    }
}

TEST(DrawLabel, TextIsCentredInTheRegion) {
    REQUIRE_FONT();
    RgbImage img(300, 80);
    const PixelBounds b{40, 20, 246, 60};
    fill_rect(img, b, {0, 0, 0}, {});
    draw_label(img, *font, "[EMAIL-1]", b, FillColour::Black, {});
    // The limits start crossed over, so if no ink is found minx stays above maxx and the assertion
    // below fails.
    std::uint32_t minx = 300, maxx = 0, miny = 80, maxy = 0;
    for (std::uint32_t y = 0; y < 80; ++y)
        for (std::uint32_t x = 0; x < 300; ++x)
            if (img.at(x, y)[0] == 255) {
                minx = std::min(minx, x);
                maxx = std::max(maxx, x);
                miny = std::min(miny, y);
                maxy = std::max(maxy, y);
            }
    ASSERT_LT(minx, maxx);
    // 28.8 is the size the fitting picks for a height of 40, and the label fits the 200 pixels of
    // room without shrinking.
    const double tw = measure_text(*font, "[EMAIL-1]", 28.8);
    // The middle of the region is (40 + 246) / 2 = 143. The 1 turns the last ink column into a
    // right edge. The tolerance allows for ink that does not sit evenly within the glyph advances.
    EXPECT_NEAR((minx + maxx + 1) / 2.0, 143.0, 3.0);
    EXPECT_LE(maxx - minx + 1, tw + 1);
    EXPECT_GE(miny, b.y0);
    EXPECT_LT(maxy, b.y1);
}

TEST(DrawLabel, OverflowingTextStaysInsideTheBoundsAndOffProtectedPixels) {
    REQUIRE_FONT();
    const RgbImage src = screenshot(80, 40);
    auto labeled = region(10, 10, 9, 20, StyleKind::Labeled, FillColour::Black);
    labeled.label = "W";  // one character, drawn at 8 pixels even though it does not fit
    auto wide = region(30, 5, 50, 30, StyleKind::Labeled, FillColour::Black);
    wide.label = "[HOSTNAME-3]";
    // The last argument marks the region as protected, so although it is a solid black region its
    // pixels must come out as in the source.
    const auto guard = region(40, 5, 20, 30, StyleKind::Solid, FillColour::Black, true);
    const RgbImage out = burn_regions(font, src, std::vector{labeled, wide, guard});
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 80; ++x) {
            const bool in_labeled = x >= 10 && x < 19 && y >= 10 && y < 30;
            // The protected columns 40 to 59 are taken out of the wide region, so the loop below
            // demands source pixels there, with neither fill nor ink.
            const bool in_wide = x >= 30 && x < 80 && y >= 5 && y < 35 && !(x >= 40 && x < 60);
            if (!in_labeled && !in_wide) {
                // Pixels inside the two labelled regions are not compared; elsewhere all three
                // channels must equal the source.
                ASSERT_TRUE(std::equal(out.at(x, y), out.at(x, y) + 3, src.at(x, y)))
                    << x << "," << y;
            }
        }
    // The character has to leave some ink within its bounds, so clipping must not suppress it
    // altogether.
    EXPECT_GT(count_ink(out, {10, 10, 19, 30}, 0, 255).text, 0);
}

TEST(DrawLabel, SpacesMissingFontsAndEmptyLabelsLeaveThePlainFill) {
    REQUIRE_FONT();
    const RgbImage src = screenshot(120, 40);
    auto r = region(10, 5, 100, 30, StyleKind::Labeled, FillColour::Grey);
    // The baseline is a solid region with the same bounds and colour, burnt without a font. A
    // labelled region with nothing to draw must match it pixel for pixel.
    const RgbImage plain = burn_regions(
        nullptr, src, std::vector{region(10, 5, 100, 30, StyleKind::Solid, FillColour::Grey)});
    for (const std::optional<std::string>& label :
         {std::optional<std::string>{"   "}, std::optional<std::string>{""},
          std::optional<std::string>{}}) {
        r.label = label;
        EXPECT_EQ(burn_regions(font, src, std::vector{r}), plain);
    }
    // A real label without a font also falls back to the plain fill. The last check, with the
    // font, must differ, which shows that the equalities above do not hold merely because labels
    // are ignored.
    r.label = "[IP-1]";
    EXPECT_EQ(burn_regions(nullptr, src, std::vector{r}), plain);
    EXPECT_NE(burn_regions(font, src, std::vector{r}), plain);
}

}  // namespace
}  // namespace veilmark

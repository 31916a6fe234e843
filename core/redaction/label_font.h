#pragma once
// The parsed monospace face that pseudonym labels are drawn with. Everything is read in font
// units (y up); scaling to pixels is the caller's business.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veilmark {

struct OutlinePoint {
    float x = 0.0f;
    float y = 0.0f;
};

// One drawing command of a glyph outline. Line uses p; Quad uses c1 and p; Cubic c1, c2, p.
struct OutlineCommand {
    enum class Kind : std::uint8_t { Move, Line, Quad, Cubic };
    Kind kind = Kind::Move;
    OutlinePoint c1;
    OutlinePoint c2;
    OutlinePoint p;
};

struct GlyphOutline {
    std::vector<OutlineCommand> commands;  // every contour starts with Move and is closed
    float x_min = 0.0f;
    float y_min = 0.0f;
    float x_max = 0.0f;
    float y_max = 0.0f;
};

// Pair kerning from a legacy kerning table (both the two- and the four-field header forms).
// Only horizontal, non-variation subtables of format 0 count; the first that holds a pair wins.
class KernTable {
  public:
    static KernTable parse(std::span<const std::uint8_t> table);
    std::int16_t lookup(std::uint16_t left, std::uint16_t right) const;

  private:
    struct Subtable {
        std::vector<std::uint32_t> keys;  // left << 16 | right, in file order
        std::vector<std::int16_t> values;
        bool sorted = true;
    };
    static Subtable read_pairs(const std::uint8_t* body, const std::uint8_t* end);
    std::vector<Subtable> subtables_;
};

// One face of a TrueType or OpenType file (the first face of a collection), with its own copy
// of the file's bytes. A font serves one burn at a time: lookups use the face's mutable state.
class LabelFont {
  public:
    static std::expected<LabelFont, std::string> from_bytes(std::vector<std::uint8_t> bytes);
    static std::expected<LabelFont, std::string> from_file(const std::string& path);

    LabelFont(LabelFont&&) noexcept;
    LabelFont& operator=(LabelFont&&) noexcept;
    ~LabelFont();

    // Glyph of a character from the Unicode subtables of the character map in the file's
    // order; the first non-zero id wins, 0 when none has the character.
    std::uint16_t glyph_id(char32_t c) const;
    std::optional<std::uint16_t> advance(std::uint16_t glyph) const;
    // Legacy pair kerning; the first horizontal, non-variable subtable holding the pair wins.
    std::int16_t kerning(std::uint16_t left, std::uint16_t right) const;
    std::int16_t ascender() const;
    std::int16_t descender() const;
    std::optional<GlyphOutline> outline(std::uint16_t glyph) const;

  private:
    struct Impl;
    explicit LabelFont(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace veilmark

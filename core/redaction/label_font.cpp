/*
 * Opens a font held in memory with FreeType and answers questions about its glyphs in unscaled
 * font units. from_bytes makes the checks and reads the vertical metrics and kerning pairs once;
 * later calls use those stored values or ask the FreeType face. The face has one selected
 * character map and one glyph slot, which glyph_id and outline overwrite, so these const methods
 * change shared state, and calls on one font from several threads need a lock around them.
 * Outlines are copied out of the slot before they are returned.
 */
#include "core/redaction/label_font.h"

#include <ft2build.h>

#include "base/file_read.h"
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cstring>

namespace veilmark {

namespace {

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
// Each byte is widened to unsigned first; as a plain int, a high first byte shifted by 24 would
// reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Collects an outline through FreeType's C callbacks: `user` is the sink, and returning 0 lets the
// walk go on. Points stay in font units with y up, and control points a command does not need stay
// zero.
struct OutlineSink {
    std::vector<OutlineCommand> commands;
    static OutlinePoint pt(const FT_Vector* v) {
        return {static_cast<float>(v->x), static_cast<float>(v->y)};
    }
    static int move_to(const FT_Vector* to, void* user) {
        auto* s = static_cast<OutlineSink*>(user);
        s->commands.push_back({OutlineCommand::Kind::Move, {}, {}, pt(to)});
        return 0;
    }
    static int line_to(const FT_Vector* to, void* user) {
        static_cast<OutlineSink*>(user)->commands.push_back(
            {OutlineCommand::Kind::Line, {}, {}, pt(to)});
        return 0;
    }
    static int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
        static_cast<OutlineSink*>(user)->commands.push_back(
            {OutlineCommand::Kind::Quad, pt(c), {}, pt(to)});
        return 0;
    }
    static int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        static_cast<OutlineSink*>(user)->commands.push_back(
            {OutlineCommand::Kind::Cubic, pt(c1), pt(c2), pt(to)});
        return 0;
    }
};

}  // namespace

KernTable::Subtable KernTable::read_pairs(const std::uint8_t* body, const std::uint8_t* end) {
    // nPairs, three binary-search fields, then 6-byte pairs; the count is not trusted beyond
    // the end of the table.
    Subtable sub;
    // Too short for the header: the subtable stays empty and lookup finds nothing in it.
    if (end - body < 8) return sub;
    const std::size_t declared = be16(body);
    // With 26 bytes left after the subtable header, (26 - 8) / 6 allows 3 pairs, whatever count is
    // declared.
    const std::size_t room = static_cast<std::size_t>(end - body - 8) / 6;
    const std::size_t n = std::min(declared, room);
    sub.keys.reserve(n);
    sub.values.reserve(n);
    const std::uint8_t* p = body + 8;
    for (std::size_t i = 0; i < n; ++i, p += 6) {
        // Left glyph in the high half, right glyph in the low half, the same layout lookup builds:
        // 3 and 5 give 0x00030005.
        const std::uint32_t key = std::uint32_t{be16(p)} << 16 | be16(p + 2);
        // One key out of order rules out binary search, so lookup then scans this subtable from
        // the start.
        if (!sub.keys.empty() && key < sub.keys.back()) sub.sorted = false;
        sub.keys.push_back(key);
        sub.values.push_back(static_cast<std::int16_t>(be16(p + 4)));
    }
    return sub;
}

KernTable KernTable::parse(std::span<const std::uint8_t> t) {
    KernTable table;
    const std::uint8_t* begin = t.data();
    const std::uint8_t* end = t.data() + t.size();
    if (t.size() < 4) return table;
    if (be16(begin) == 0) {
        // Two-field header, 6-byte subtable headers; bit 0 of the coverage marks horizontal
        // kerning and the high byte is the format.
        std::size_t n = be16(begin + 2);
        const std::uint8_t* p = begin + 4;
        while (n-- > 0 && end - p >= 6) {
            const std::uint16_t length = be16(p + 2);
            const std::uint16_t coverage = be16(p + 4);
            const bool horizontal = (coverage & 0x0001) != 0;
            if (horizontal && (coverage >> 8) == 0) {
                // A length that is too small or runs past the table is not used; the pairs are
                // then read up to the end of the table.
                const std::uint8_t* sub_end = length >= 6 && length <= end - p ? p + length : end;
                table.subtables_.push_back(read_pairs(p + 6, sub_end));
            }
            // A step shorter than the header would land inside the subtable just read, so the walk
            // ends here.
            if (length < 6) break;
            p += std::min<std::ptrdiff_t>(length, end - p);
        }
    } else if (t.size() >= 8 && be32(begin) == 0x00010000) {
        // Four-field header, 8-byte subtable headers; vertical and variation subtables are
        // marked by the top bits of the coverage and the low byte is the format.
        std::uint32_t n = be32(begin + 4);
        const std::uint8_t* p = begin + 8;
        while (n-- > 0 && end - p >= 8) {
            const std::uint32_t length = be32(p);
            const std::uint16_t coverage = be16(p + 4);
            const bool vertical = (coverage & 0x8000) != 0;
            const bool variation = (coverage & 0x2000) != 0;
            // Compared in 64 bits, so a length near the 32-bit limit cannot wrap and pass.
            const bool fits = length >= 8 && length <= static_cast<std::uint64_t>(end - p);
            if (!vertical && !variation && (coverage & 0xFF) == 0) {
                table.subtables_.push_back(read_pairs(p + 8, fits ? p + length : end));
            }
            if (!fits) break;
            p += length;
        }
    }
    return table;
}

// The first subtable that holds the pair decides, even with a value of 0; values are not summed
// across subtables. Both searches return the first of equal keys, and an unknown pair gives 0.
std::int16_t KernTable::lookup(std::uint16_t left, std::uint16_t right) const {
    const std::uint32_t key = std::uint32_t{left} << 16 | right;
    for (const auto& sub : subtables_) {
        if (sub.sorted) {
            const auto it = std::lower_bound(sub.keys.begin(), sub.keys.end(), key);
            if (it != sub.keys.end() && *it == key)
                return sub.values[static_cast<std::size_t>(it - sub.keys.begin())];
            continue;
        }
        for (std::size_t i = 0; i < sub.keys.size(); ++i) {
            if (sub.keys[i] == key) return sub.values[i];
        }
    }
    return 0;
}

struct LabelFont::Impl {
    std::vector<std::uint8_t> bytes;  // FreeType reads the face from this buffer in place
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<FT_CharMap> unicode_maps;
    KernTable kern;
    std::int16_t ascender = 0;
    std::int16_t descender = 0;

    // The face goes before the library that owns it, and `bytes` is destroyed after this body has
    // run, so the face never outlives its buffer. The null tests cover a from_bytes that gave up
    // halfway.
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

// The special members are defined here, where Impl is complete, because unique_ptr needs that to
// delete it. A moved-from font holds no Impl and its other methods must not be called.
LabelFont::LabelFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LabelFont::LabelFont(LabelFont&&) noexcept = default;
LabelFont& LabelFont::operator=(LabelFont&&) noexcept = default;
LabelFont::~LabelFont() = default;

std::expected<LabelFont, std::string> LabelFont::from_bytes(std::vector<std::uint8_t> bytes) {
    auto impl = std::make_unique<Impl>();
    // Moved into place before FreeType sees the address. Impl lives on the heap, so moving the
    // LabelFont later leaves the buffer where it is.
    impl->bytes = std::move(bytes);
    if (FT_Init_FreeType(&impl->library) != 0)
        return std::unexpected("cannot start the font parser");
    if (impl->bytes.empty() ||
        FT_New_Memory_Face(impl->library, impl->bytes.data(),
                           static_cast<FT_Long>(impl->bytes.size()), 0, &impl->face) != 0) {
        return std::unexpected("not a TrueType or OpenType font");
    }
    FT_Face face = impl->face;
    // FreeType also opens formats that are not built from sfnt tables, and the header lookups
    // below need those tables.
    if (!FT_IS_SFNT(face)) return std::unexpected("not a TrueType or OpenType font");

    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap m = face->charmaps[i];
        // Platform 0 is Unicode; on platform 3, Windows, encoding 1 covers the basic plane and 10
        // the full range. The order of the face is kept, and glyph_id tries the maps in it.
        const bool unicode = m->platform_id == 0 ||
                             (m->platform_id == 3 && (m->encoding_id == 1 || m->encoding_id == 10));
        if (unicode) impl->unicode_maps.push_back(m);
    }

    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (hhea == nullptr) return std::unexpected("font has no horizontal header");
    impl->ascender = hhea->Ascender;
    impl->descender = hhea->Descender;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    constexpr FT_UShort kUseTypoMetrics = 1u << 7;
    // The typographic metrics replace those of hhea only if the font asks for it with bit 7.
    // FreeType marks an absent OS/2 table with version 0xFFFF.
    if (os2 != nullptr && os2->version != 0xFFFF && (os2->fsSelection & kUseTypoMetrics) != 0) {
        impl->ascender = os2->sTypoAscender;
        impl->descender = os2->sTypoDescender;
    }

    FT_ULong kern_len = 0;
    // The first call, without a buffer, only asks for the length. A missing or unreadable table is
    // no error: kerning is then 0 for every pair.
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &kern_len) == 0 && kern_len > 0) {
        std::vector<std::uint8_t> kern(kern_len);
        if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, kern.data(), &kern_len) == 0) {
            impl->kern = KernTable::parse(kern);
        }
    }
    return LabelFont(std::move(impl));
}

std::expected<LabelFont, std::string> LabelFont::from_file(const std::string& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return from_bytes(std::move(*bytes));
}

// The first map that knows the character wins, and 0, the missing glyph, is returned if none does.
// A map FreeType refuses to select is passed over. Indices above 0xFFFF are skipped because the
// cast would turn them into another glyph.
std::uint16_t LabelFont::glyph_id(char32_t c) const {
    for (FT_CharMap m : impl_->unicode_maps) {
        if (FT_Set_Charmap(impl_->face, m) != 0) continue;
        const FT_UInt g = FT_Get_Char_Index(impl_->face, c);
        if (g != 0 && g <= 0xFFFF) return static_cast<std::uint16_t>(g);
    }
    return 0;
}

// Without scaling FreeType reports the advance in font units. The range is checked before
// narrowing, and a failure gives nullopt, which the label code counts as 0.
std::optional<std::uint16_t> LabelFont::advance(std::uint16_t glyph) const {
    if (glyph >= impl_->face->num_glyphs) return std::nullopt;
    FT_Fixed adv = 0;
    if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return std::nullopt;
    if (adv < 0 || adv > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(adv);
}

std::int16_t LabelFont::kerning(std::uint16_t left, std::uint16_t right) const {
    return impl_->kern.lookup(left, right);
}

std::int16_t LabelFont::ascender() const {
    return impl_->ascender;
}
std::int16_t LabelFont::descender() const {
    return impl_->descender;
}

std::optional<GlyphOutline> LabelFont::outline(std::uint16_t glyph) const {
    if (glyph >= impl_->face->num_glyphs) return std::nullopt;
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0)
        return std::nullopt;
    FT_GlyphSlot slot = impl_->face->glyph;
    // Glyphs without points, such as a space, have no outline to return, though their advance is
    // still available.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return std::nullopt;
    OutlineSink sink;
    // Zeroed so that shift and delta are 0 and the coordinates reach the sink unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = &OutlineSink::move_to;
    funcs.line_to = &OutlineSink::line_to;
    funcs.conic_to = &OutlineSink::conic_to;
    funcs.cubic_to = &OutlineSink::cubic_to;
    if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) != 0) return std::nullopt;
    FT_BBox box{};
    // This box encloses the control points as well, so it may be larger than the ink but not
    // smaller, and a grid sized from it holds the whole curve.
    FT_Outline_Get_CBox(&slot->outline, &box);
    GlyphOutline out;
    out.commands = std::move(sink.commands);
    out.x_min = static_cast<float>(box.xMin);
    out.y_min = static_cast<float>(box.yMin);
    out.x_max = static_cast<float>(box.xMax);
    out.y_max = static_cast<float>(box.yMax);
    return out;
}

}  // namespace veilmark

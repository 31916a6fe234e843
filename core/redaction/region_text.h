/*
 * Two constexpr tables serve both directions: an enumerator's value indexes its text, and the
 * reverse lookup scans the same table and casts the matching index back, so the two directions
 * cannot disagree.
 */
#pragma once
// The texts of region styles and fills as the page sends and receives them.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/redaction/region.h"

namespace veilmark {

namespace detail {
// Indexed by the enumerators' values.
inline constexpr std::string_view kStyleKindTexts[] = {"solid", "labeled", "blur", "pixelate"};
inline constexpr std::string_view kFillColourTexts[] = {"black", "white", "grey"};
// Each assert ties a table's length to the last enumerator it names, so an enumerator appended
// after Pixelate or Grey needs a new text and a new name here.
static_assert(std::size(kStyleKindTexts) == static_cast<std::size_t>(StyleKind::Pixelate) + 1);
static_assert(std::size(kFillColourTexts) == static_cast<std::size_t>(FillColour::Grey) + 1);
}  // namespace detail

constexpr std::string_view style_kind_text(StyleKind kind) {
    // The index is not checked: `kind` must be a declared enumerator.
    return detail::kStyleKindTexts[static_cast<std::size_t>(kind)];
}

constexpr std::string_view fill_colour_text(FillColour fill) {
    return detail::kFillColourTexts[static_cast<std::size_t>(fill)];
}

// Exact, case-sensitive matches only.
constexpr std::optional<StyleKind> style_kind_from_text(std::string_view text) {
    for (std::size_t i = 0; i < std::size(detail::kStyleKindTexts); ++i) {
        if (detail::kStyleKindTexts[i] == text) return static_cast<StyleKind>(i);
    }
    return std::nullopt;
}

constexpr std::optional<FillColour> fill_colour_from_text(std::string_view text) {
    for (std::size_t i = 0; i < std::size(detail::kFillColourTexts); ++i) {
        if (detail::kFillColourTexts[i] == text) return static_cast<FillColour>(i);
    }
    return std::nullopt;
}

}  // namespace veilmark

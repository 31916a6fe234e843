#pragma once
// The protected pixels of an area as one bit each, built once per burn: testing a written pixel
// is then a bit lookup, however many protected regions there are, instead of a scan of them all.

#include <cstdint>
#include <span>
#include <vector>

#include "core/redaction/engine.h"

namespace veilmark {

class ProtectionMask {
  public:
    // The protected bits of one row, over the columns of the mask's area.
    struct Row {
        const std::uint64_t* bits = nullptr;  // null: nothing in the row is protected
        std::uint32_t x0 = 0;
        std::uint32_t x1 = 0;

        bool contains(std::uint32_t x) const {
            if (bits == nullptr || x < x0 || x >= x1) return false;
            const std::uint32_t i = x - x0;
            return (bits[i >> 6] >> (i & 63) & 1) != 0;
        }
    };

    // Protects nothing.
    ProtectionMask() = default;

    // A pixel of `area` is protected when some entry of the list contains it; pixels outside
    // `area` count as unprotected, so `area` must hold every pixel the caller tests. Building
    // costs the area's width for each row where an entry starts or ends, plus the sort of the
    // entries; rows between two such edges share one row of bits.
    ProtectionMask(std::span<const PixelBounds> protected_list, PixelBounds area);

    Row row(std::uint32_t y) const;
    bool contains(std::uint32_t x, std::uint32_t y) const { return row(y).contains(x); }

  private:
    PixelBounds area_;
    std::size_t words_ = 0;
    // For each row of the area, 1 + the index of its row of bits, or 0 when it has none.
    std::vector<std::uint32_t> row_bits_;
    std::vector<std::uint64_t> bits_;
};

}  // namespace veilmark

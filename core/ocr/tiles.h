#pragma once
// Pages of a shape no screen has, read in overlapping tiles at the detector's own scale: where
// the tiles lie and how the lines read in each become the lines of one image.
//
// The detector takes one fixed input; a whole image is padded to it and, when larger, resampled
// to it on each axis apart. For screens both axes shrink alike, but a full-page capture 1280 x
// 8000 would shrink 7 times in height and not at all in width, and no text survives that. Such
// an image is cut along its long axis into tiles with the input's aspect, each of which the
// detector then fits as it fits a screen.

#include <cstdint>
#include <span>
#include <vector>

#include "core/ocr/ocr_line.h"

namespace veilmark {

// How a pass image is cut: not at all; into bands over its whole width, one below the other
// (a tall page); or into strips over its whole height, side by side (a very wide one).
enum class TileAxis { None, Rows, Columns };

// The most one axis may shrink more than the other when the detector fits the whole image and
// it is still read whole. Screens shrink both axes alike (3840 x 2160 within 1.01, 5120 x 1440
// by 2.0); a phone held upright (1080 x 2400) shrinks 2.21 times more in height than in width
// and keeps its whole reading. Text at the screen's own scale reads as well whole as in tiles up
// to about there (a page 1280 x 2400 whole: 2.2 % of characters wrong, in tiles 3.7 %) and far
// worse beyond (1280 x 2720 whole: 29 %, in tiles 1.4 %). Beyond this the image is read in tiles.
inline constexpr double kMaxFitAnisotropy = 2.25;

// Share of a tile's length that it overlaps its neighbour, and a margin in detector pixels on
// top: the overlap holds a whole text line or a run of characters on either side of the middle.
inline constexpr double kTileOverlapShare = 0.1;
inline constexpr double kTileOverlapMargin = 32.0;

// Detector pixels either side of the middle of an overlap in which a band's line is kept from
// both bands, so that a line both read is never lost to a pixel's difference in its centre; the
// second reading is then dropped as a duplicate.
inline constexpr double kRowSeamSlack = 8.0;

// Detector pixels from a cut edge within which a character may be cut: strips are joined only
// at characters both read farther in.
inline constexpr double kColumnSeamGuard = 16.0;

// How an image of width x height is read with a detector input of in_w x in_h.
TileAxis choose_tile_axis(std::uint32_t width, std::uint32_t height, std::uint32_t in_w,
                          std::uint32_t in_h);

// One tile along the cut axis: [begin, end) in pixels of the pass image.
struct TileSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    bool operator==(const TileSpan&) const = default;
};

struct TilePlan {
    // In order along the axis; each overlaps the next, the first starts at 0 and the last ends
    // at the image's edge.
    std::vector<TileSpan> tiles;
    // Pass-image pixels a detector input pixel stands for: 1 for a page up to the input's size
    // across, more for a wider (or higher) one, which the detector then shrinks as it shrinks a
    // screen of that width.
    double scale = 1.0;
};

// The tiles of a width x height pass image cut along `axis` (Rows or Columns): the input's
// aspect at `scale` = max(1, image across / input across), overlapping by kTileOverlapShare of
// that plus kTileOverlapMargin detector pixels, spread evenly. Starts and lengths are multiples
// of `align` when the image's length is (an enlarged image is cut at even pixels so that each
// tile can be enlarged on its own).
TilePlan plan_tiles(TileAxis axis, std::uint32_t width, std::uint32_t height, std::uint32_t in_w,
                    std::uint32_t in_h, std::uint32_t align);

// The lines read in one tile, placed in pixels of the loaded image, with the tile's extent
// along the cut axis in the same pixels.
struct TileLines {
    double begin = 0.0;
    double end = 0.0;
    std::vector<OcrLine> lines;
};

// The lines of the whole image from those of its tiles, in tile order. `detector_pixel` is the
// size of a detector input pixel in loaded-image pixels.
//
// Rows: a line is kept from the band in which its centre lies, taking the middle of each
// overlap as the border; near that border it is kept from both and the lower band's reading is
// dropped when it duplicates the upper's. A line cut by a band's edge has its centre beyond the
// border, so only its whole reading in the neighbouring band stays.
//
// Columns: a text row crosses strip edges, so a line is cut to the characters whose centres lie
// in its strip's share (up to the middle of each overlap), and the pieces of one row on either
// side of a border are joined into one line. The join is made at a character that both strips
// read at the same place within the overlap, away from both cut edges, nearest the border;
// without one, the two pieces are put together as cut.
std::vector<OcrLine> merge_tile_lines(TileAxis axis, std::vector<TileLines> tiles,
                                      double detector_pixel, double duplicate_iou);

}  // namespace veilmark

#pragma once
// Records that the stages of the OCR engine hand to one another: word boxes from detection,
// integer rectangles and separators of the layout stage, decoded recognition steps and the
// characters placed on the image. All coordinates are pixels of the image of one pass, x to the
// right and y downwards.

#include <cstdint>
#include <vector>

namespace veilmark::ocr_engine {

struct PointF {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const PointF&, const PointF&) = default;
};

struct PointI {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PointI&, const PointI&) = default;
};

// One word box: a rotated rectangle. The up-vector has length 1; `height` is the extent along it
// and `width` the extent across it. An axis-aligned box has the up-vector (0, 1).
struct OrientedBox {
    float cx = 0.0f;
    float cy = 0.0f;
    float up_x = 0.0f;
    float up_y = 1.0f;
    float width = 0.0f;
    float height = 0.0f;
    friend bool operator==(const OrientedBox&, const OrientedBox&) = default;
};

// Integer rectangle; width = right - left, height = bottom - top.
struct EdgeRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    // 64-bit so that rectangles spanning the whole int32 range do not overflow.
    constexpr std::int64_t width() const { return std::int64_t{right} - left; }
    constexpr std::int64_t height() const { return std::int64_t{bottom} - top; }
    constexpr bool non_empty() const { return left < right && top < bottom; }
    friend bool operator==(const EdgeRect&, const EdgeRect&) = default;
};

struct LineSegment {
    PointF start;
    PointF end;
    friend bool operator==(const LineSegment&, const LineSegment&) = default;
};

// A text line: its word boxes from left to right; never empty when it leaves line building.
using TextLine = std::vector<OrientedBox>;

// One decoded recognition step: `label` k >= 1 stands for alphabet position k - 1; `column` is
// the output column where the label's run begins.
struct CtcStep {
    std::uint32_t label = 0;
    std::uint32_t column = 0;
    friend bool operator==(const CtcStep&, const CtcStep&) = default;
};

enum class CtcDecodeKind : std::uint8_t { Greedy = 0, BeamSearch = 1 };

struct CtcDecodeMode {
    CtcDecodeKind kind = CtcDecodeKind::Greedy;
    std::uint32_t beam_width = 0;  // only meaningful for BeamSearch
};

// A text line as handed to recognition.
struct RecognitionLine {
    std::vector<PointI> polygon;      // closed; the last point joins back to the first
    std::uint64_t index = 0;          // position in the list of lines of the pass
    std::uint32_t resized_width = 0;  // model pixels, 10 to 2400
};

// The recognition result of one line.
struct LineRecognition {
    RecognitionLine line;
    std::vector<CtcStep> steps;
    std::uint64_t input_width = 0;     // group width of the line's batch
    std::uint64_t output_columns = 0;  // length of the batch output's sequence axis
    // The least probability with which one of the line's characters was read.
    float confidence = 0.0f;
    // The quick reading was unsure and the full model read the line again.
    bool read_again = false;
};

// A recognised character placed on the image of the pass.
struct EngineChar {
    char32_t ch = U'?';
    EdgeRect rect;
    friend bool operator==(const EngineChar&, const EngineChar&) = default;
};

}  // namespace veilmark::ocr_engine

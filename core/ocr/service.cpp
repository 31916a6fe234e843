/*
 * Runs one OCR pass over an image. run_ocr_pass checks the size, makes the grey input, then takes
 * it through word detection, layout, line-end extension and recognition, each step working on what
 * the previous ones left. The characters of each recognised line are mended against the page and
 * go to assemble_ocr_line, which scales their boxes, asks filter_spaces which spaces stay, and
 * builds text and boxes together. Nothing is kept between calls. A failing step ends the pass with
 * its error text, so no partial list of lines comes out.
 */
#include "core/ocr/service.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "core/ocr/orderings.h"
#include "ocr_engine/char_geometry.h"
#include "ocr_engine/layout_analysis.h"
#include "ocr_engine/line_ends.h"
#include "ocr_engine/line_mends.h"
#include "ocr_engine/preprocess.h"
#include "ocr_engine/recognition.h"
#include "ocr_engine/text_detection.h"
#include "ocr_engine/text_items.h"

namespace veilmark {
namespace {

bool is_white_space(char32_t c) {
    // This covers the whole Unicode White_Space property, so a no-break space counts as invisible
    // here, although filter_spaces drops U+0020 alone.
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Appends the UTF-8 form and answers its byte count. A value that is no Unicode scalar cannot
// come from an alphabet decoded from UTF-8; it is written as U+FFFD rather than as bad bytes.
std::size_t append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return 1;
    }
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        return 2;
    }
    // U+20AC lands here: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC, and the answer 3 makes
    // the caller store its box three times.
    if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        return 3;
    }
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return 4;
}

// True for an empty string as well, which assemble_ocr_line relies on to turn away a line without
// characters.
bool only_white_space(const std::u32string& chars) {
    return std::all_of(chars.begin(), chars.end(), is_white_space);
}

}  // namespace

std::string too_large_to_read(std::uint32_t width, std::uint32_t height) {
    return "the image is too large to read (" + std::to_string(width) + " \u00d7 " +
           std::to_string(height) + ")";
}

std::uint64_t ocr_pass_pixels(const ocr_engine::OcrPipeline& pipeline, std::uint32_t width,
                              std::uint32_t height) {
    // Widened before multiplying, since the product of two 32-bit sides can exceed 32 bits and
    // would wrap to a small count that passes the limit.
    const std::uint64_t image = std::uint64_t{width} * height;
    const auto fit = ocr_engine::fit_detection_input(pipeline.detection_input_shape, height, width);
    // Without a usable input shape the pass fails before detection; the image is all it holds.
    if (!fit) return image;
    // A 20 x 10 image for an input 32 wide and 16 high is padded by 12 and 6, so it counts as 512
    // pixels instead of 200.
    const std::uint64_t padded =
        (std::uint64_t{height} + fit->pad_bottom) * (std::uint64_t{width} + fit->pad_right);
    return std::max(image, padded);
}

PixelRect pixel_rect_from_edges(const ocr_engine::EdgeRect& r, double scale) {
    return PixelRect{
        static_cast<double>(r.left) / scale,
        static_cast<double>(r.top) / scale,
        static_cast<double>(r.width()) / scale,
        static_cast<double>(r.height()) / scale,
    };
}

// Needs at least as many boxes as characters, because both are read with the same index.
std::vector<bool> filter_spaces(std::span<const ocr_engine::EngineChar> chars,
                                std::span<const PixelRect> boxes) {
    std::vector<bool> keep(chars.size(), true);
    std::vector<double> widths;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Boxes without width are left out, as they would pull the median, and with it the
        // threshold, towards zero.
        if (!is_white_space(chars[i].ch) && boxes[i].w > 0.0) widths.push_back(boxes[i].w);
    }
    if (widths.empty()) return keep;
    sort_f64_values(widths);
    // For an even count this is the upper of the two middle widths.
    const double threshold = 0.6 * widths[widths.size() / 2];

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // Neighbours are looked up in the characters, not in `keep`, so an earlier decision cannot
    // affect a later one and all spaces of a run see the same pair.
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].ch != U' ') continue;
        std::size_t prev = kNone;
        for (std::size_t j = i; j-- > 0;) {
            if (chars[j].ch != U' ') {
                prev = j;
                break;
            }
        }
        std::size_t next = kNone;
        for (std::size_t j = i + 1; j < chars.size(); ++j) {
            if (chars[j].ch != U' ') {
                next = j;
                break;
            }
        }
        // Leading and trailing spaces have only one neighbour and always stay.
        if (prev == kNone || next == kNone) continue;
        // Measured between the neighbours' facing edges; the space's own box plays no part.
        // Overlapping neighbours give a negative gap, which is below the positive threshold, so
        // the space goes. A gap equal to the threshold stays.
        const double gap = boxes[next].x - (boxes[prev].x + boxes[prev].w);
        if (gap < threshold) keep[i] = false;
    }
    return keep;
}

std::optional<OcrLine> assemble_ocr_line(std::span<const ocr_engine::EngineChar> chars,
                                         double scale, bool upscaled) {
    std::vector<PixelRect> boxes;
    boxes.reserve(chars.size());
    for (const ocr_engine::EngineChar& c : chars)
        boxes.push_back(pixel_rect_from_edges(c.rect, scale));
    const std::vector<bool> keep = filter_spaces(chars, boxes);

    std::u32string kept;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (keep[i]) kept.push_back(chars[i].ch);
    }
    // Must stay ahead of chars.front() below: an empty input leaves `kept` empty and returns here.
    if (only_white_space(kept)) return std::nullopt;

    OcrLine line;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!keep[i]) continue;
        // The byte count sets how many copies of the box are added, which keeps char_boxes as long
        // as the text.
        const std::size_t bytes = append_utf8(line.text, chars[i].ch);
        line.char_boxes.insert(line.char_boxes.end(), bytes, boxes[i]);
    }
    // The line's box covers dropped spaces too: they lie between kept characters anyway.
    ocr_engine::EdgeRect u = chars.front().rect;
    // The union is taken on the engine's integer edges and scaled once, rather than joining boxes
    // that were already divided.
    for (const ocr_engine::EngineChar& c : chars) {
        u.left = std::min(u.left, c.rect.left);
        u.top = std::min(u.top, c.rect.top);
        u.right = std::max(u.right, c.rect.right);
        u.bottom = std::max(u.bottom, c.rect.bottom);
    }
    line.bbox = pixel_rect_from_edges(u, scale);
    line.confidence = 1.0f;
    line.upscaled = upscaled;
    return line;
}

}  // namespace veilmark

namespace veilmark {

std::expected<std::vector<OcrLine>, std::string> run_ocr_pass(
    const ocr_engine::OcrPipeline& pipeline, std::span<const std::uint8_t> bytes,
    std::uint32_t width, std::uint32_t height, bool upscaled, double scale) {
    if (ocr_pass_pixels(pipeline, width, height) > kMaxPassPixels) {
        return std::unexpected(too_large_to_read(width, height));
    }
    try {
        auto grey = ocr_engine::make_grey_input(bytes, width, height, kMaxPassPixels);
        if (!grey) return std::unexpected(std::move(grey.error()));

        auto words = ocr_engine::detect_words(pipeline, *grey);
        if (!words) return std::unexpected(std::move(words.error()));
        // Every box stays in pixels of this pass's image until assemble_ocr_line divides by
        // `scale`, so the engine steps can share the one grey image.
        auto lines = ocr_engine::analyze_layout(*words);
        if (!lines) return std::unexpected(std::move(lines.error()));
        words->clear();
        // Changes the lines in place, so it has to come before recognition, which reads them as
        // they then stand.
        ocr_engine::extend_line_ends(*grey, *lines);
        // Tested after detection, so a detection error is reported first, and before the lines are
        // looked at, so a blank page reports the missing model too.
        if (!pipeline.recognition_model) return std::unexpected(kRecognitionModelMissing);

        auto recognised = ocr_engine::recognize_lines(pipeline, *grey, *lines);
        if (!recognised) return std::unexpected(std::move(recognised.error()));

        const std::u32string alphabet = pipeline.alphabet_scalars();
        std::vector<OcrLine> out;
        for (const ocr_engine::LineRecognition& rec : *recognised) {
            auto chars = ocr_engine::line_chars(rec, alphabet);
            if (!chars) return std::unexpected(std::move(chars.error()));
            if (chars->empty()) continue;
            // Runs before assembly because text, boxes and space filtering are all derived from
            // the characters as they stand after it.
            ocr_engine::mend_from_page(*grey, ocr_engine::polygon_bounds(rec.line.polygon), *chars);
            if (auto line = assemble_ocr_line(*chars, scale, upscaled))
                out.push_back(std::move(*line));
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ocr_engine::kOutOfMemoryError);
    }
}

}  // namespace veilmark

#include "ocr_engine/recognition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "base/numeric.h"
#include "base/stable_sort.h"
#include "ocr_engine/ctc_decode.h"
#include "ocr_engine/text_items.h"
#include "runtime/thread_pool.h"

namespace veilmark::ocr_engine {
namespace {

constexpr float kBlack = -0.5f;

// Corners in the order P0..P3: top-left, top-right, bottom-right, bottom-left of an upright
// box. The order decides which corner wins a tie in x below.
std::array<PointF, 4> polygon_corners(const OrientedBox& b) {
    const float hh = b.height / 2.0f;
    const float hw = b.width / 2.0f;
    const float vx = b.up_y;
    const float vy = -b.up_x;
    return {{
        {b.cx - b.up_x * hh - vx * hw, b.cy - b.up_y * hh - vy * hw},
        {b.cx - b.up_x * hh + vx * hw, b.cy - b.up_y * hh + vy * hw},
        {b.cx + b.up_x * hh + vx * hw, b.cy + b.up_y * hh + vy * hw},
        {b.cx + b.up_x * hh - vx * hw, b.cy + b.up_y * hh - vy * hw},
    }};
}

PointI to_point(const PointF& p) {
    return {trunc_to<std::int32_t>(p.x), trunc_to<std::int32_t>(p.y)};
}

// Output columns that cover a line `resized_width` wide in a batch `group_width` wide; the
// rest read the batch's padding.
std::size_t covered_columns(std::size_t columns, std::size_t group_width,
                            std::size_t resized_width) {
    if (group_width == 0) return columns;
    return std::min(columns, (columns * resized_width + group_width - 1) / group_width);
}

// The least probability with which a character of line `k` (greedy CTC over the first `used`
// columns of an output laid out [columns, batch, classes]) was read: each character counts
// with the best column of its run, by the softmax of that column's class scores.
float line_confidence(std::span<const float> output, std::size_t columns, std::size_t batch,
                      std::size_t classes, std::size_t k, std::size_t used) {
    float least = 1.0f;
    float run_best = 0.0f;
    std::size_t run_label = 0;
    for (std::size_t c = 0; c < std::min(used, columns); ++c) {
        const std::span<const float> scores = output.subspan((c * batch + k) * classes, classes);
        const std::size_t label = argmax_class(scores);
        double sum = 0.0;
        for (const float v : scores) sum += std::exp(static_cast<double>(v - scores[label]));
        const float p = static_cast<float>(1.0 / sum);
        // A NaN score leaves the line unsure.
        if (std::isnan(p)) return 0.0f;
        if (label != run_label) {
            if (run_label != 0) least = std::min(least, run_best);
            run_label = label;
            run_best = 0.0f;
        }
        run_best = std::max(run_best, p);
    }
    if (run_label != 0) least = std::min(least, run_best);
    return least;
}

// Reads one batch: through the quick output first when the model has one, then the lines it
// was unsure of again through the full output. A line's reading does not depend on the lines
// beside it in a batch of its width, so those lines are read again as a batch of their own,
// at once, while other batches still run.
std::expected<std::vector<LineRecognition>, std::string> read_batch(const OcrPipeline& pipeline,
                                                                    LineBatch batch,
                                                                    const GreyInput& grey,
                                                                    std::uint32_t height) {
    if (!pipeline.recognition_quick_output)
        return recognize_batch(pipeline, std::move(batch), grey, height,
                               pipeline.recognition_output);
    const std::uint32_t width = batch.group_width;
    auto read = recognize_batch(pipeline, std::move(batch), grey, height,
                                *pipeline.recognition_quick_output);
    if (!read) return read;
    LineBatch unsure{width, {}};
    std::vector<std::size_t> where;
    for (std::size_t k = 0; k < read->size(); ++k) {
        if ((*read)[k].confidence >= kReadAgainBelow) continue;
        unsure.lines.push_back((*read)[k].line);
        where.push_back(k);
    }
    if (unsure.lines.empty()) return read;
    // The full reading replaces the quick one whole, so a line's text and boxes always come
    // from one reading.
    auto again =
        recognize_batch(pipeline, std::move(unsure), grey, height, pipeline.recognition_output);
    if (!again) return again;
    for (std::size_t k = 0; k < where.size(); ++k) {
        (*again)[k].read_again = true;
        (*read)[where[k]] = std::move((*again)[k]);
    }
    return read;
}

}  // namespace

std::expected<std::uint32_t, std::string> recognition_input_height(
    std::span<const rt::Dimension> shape) {
    if (shape.size() < 3) {
        return std::unexpected("recognition model input must have 4 dims but it has " +
                               std::to_string(shape.size()));
    }
    if (!shape[2].is_fixed()) return kDefaultLineHeight;
    const std::size_t h = shape[2].size();
    if (h == 0 || h > kMaxLineHeight) {
        return std::unexpected("recognition model input height " + std::to_string(h) +
                               " is not between 1 and " + std::to_string(kMaxLineHeight));
    }
    return static_cast<std::uint32_t>(h);
}

std::vector<PointI> line_polygon(std::span<const OrientedBox> words) {
    std::vector<PointI> tops;
    std::vector<PointI> bottoms;
    tops.reserve(words.size() * 2);
    bottoms.reserve(words.size() * 2);
    for (const OrientedBox& w : words) {
        const auto c = polygon_corners(w);
        std::vector<PointF> sorted(c.begin(), c.end());
        stable_sort_by(sorted, [](const PointF& a, const PointF& b) { return a.x < b.x; });
        const PointF& l0 = sorted[0];
        const PointF& l1 = sorted[1];
        const PointF& r0 = sorted[2];
        const PointF& r1 = sorted[3];
        const bool left_swap = l1.y < l0.y;
        const bool right_swap = r1.y < r0.y;
        tops.push_back(to_point(left_swap ? l1 : l0));
        tops.push_back(to_point(right_swap ? r1 : r0));
        // Bottoms are listed right to left; collected here left to right and reversed below.
        bottoms.push_back(to_point(left_swap ? l0 : l1));
        bottoms.push_back(to_point(right_swap ? r0 : r1));
    }
    std::vector<PointI> polygon = std::move(tops);
    polygon.insert(polygon.end(), bottoms.rbegin(), bottoms.rend());
    return polygon;
}

std::uint32_t resized_line_width(std::span<const OrientedBox> words, std::uint32_t height) {
    RectF r = bounding_rect(words.front());
    for (const OrientedBox& w : words.subspan(1)) r = unite(r, bounding_rect(w));
    const EdgeRect e = covering_rect(r);
    const std::int32_t w = clamp_to<std::int32_t>(e.width());
    const std::int32_t h = clamp_to<std::int32_t>(e.height());
    float v = static_cast<float>(height) * (static_cast<float>(w) / static_cast<float>(h));
    // A degenerate rectangle gives NaN; it becomes the narrowest line rather than width 0.
    if (!(v >= static_cast<float>(kMinResizedWidth))) v = static_cast<float>(kMinResizedWidth);
    v = std::min(v, static_cast<float>(kMaxResizedWidth));
    return trunc_to<std::uint32_t>(v);
}

std::uint32_t group_width(std::uint32_t resized_width) {
    return (resized_width + kWidthGroupStep - 1) / kWidthGroupStep * kWidthGroupStep;
}

std::vector<LineBatch> group_lines_by_width(std::vector<RecognitionLine> lines) {
    std::map<std::uint32_t, std::vector<RecognitionLine>> groups;
    for (RecognitionLine& line : lines) {
        groups[group_width(line.resized_width)].push_back(std::move(line));
    }
    std::vector<LineBatch> batches;
    for (auto& [width, members] : groups) {
        for (std::size_t start = 0; start < members.size(); start += kMaxBatchLines) {
            const std::size_t end = std::min(members.size(), start + kMaxBatchLines);
            LineBatch batch;
            batch.group_width = width;
            batch.lines.assign(std::make_move_iterator(members.begin() + start),
                               std::make_move_iterator(members.begin() + end));
            batches.push_back(std::move(batch));
        }
    }
    return batches;
}

std::expected<rt::FloatArray, std::string> prepare_line_image(const GreyInput& grey,
                                                              std::span<const PointI> polygon,
                                                              std::uint32_t resized_width,
                                                              std::uint32_t height) {
    std::vector<rt::IntPoint> points;
    points.reserve(polygon.size());
    for (const PointI& p : polygon) points.push_back({p.x, p.y});
    const EdgeRect box = polygon_bounds(polygon);
    const std::int64_t rows = box.height();
    const std::int64_t cols = box.width();
    if (rows <= 0 || cols <= 0) {
        // Nothing to cut out: the model sees a black line.
        return rt::FloatArray{{1, 1, height, resized_width},
                              std::vector<float>(std::size_t{height} * resized_width, kBlack)};
    }
    rt::FloatArray image{{1, 1, static_cast<std::size_t>(rows), static_cast<std::size_t>(cols)},
                         std::vector<float>(static_cast<std::size_t>(rows * cols), kBlack)};
    const rt::PolygonMask mask = rt::fill_polygon_even_odd(points);
    const std::int64_t page_w = grey.width;
    const std::int64_t page_h = grey.height;
    for (std::size_t r = 0; r < mask.height; ++r) {
        const std::int64_t y = std::int64_t{mask.min_y} + static_cast<std::int64_t>(r);
        const std::int64_t ly = y - box.top;
        // A pixel is copied only when both its page position and its position in the line
        // image lie inside the page; anything else stays black.
        if (y < 0 || y >= page_h || ly < 0 || ly >= page_h || ly >= rows) continue;
        for (std::size_t c = 0; c < mask.width; ++c) {
            if (!mask.inside[r * mask.width + c]) continue;
            const std::int64_t x = std::int64_t{mask.min_x} + static_cast<std::int64_t>(c);
            const std::int64_t lx = x - box.left;
            if (x < 0 || x >= page_w || lx < 0 || lx >= page_w || lx >= cols) continue;
            image.data[static_cast<std::size_t>(ly * cols + lx)] =
                grey.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        }
    }
    return rt::resize_bilinear(image, height, resized_width);
}

std::expected<std::vector<LineRecognition>, std::string> recognize_batch(
    const OcrPipeline& pipeline, LineBatch batch, const GreyInput& grey, std::uint32_t height,
    rt::NodeId output_node) {
    const std::size_t n = batch.lines.size();
    const std::size_t w = batch.group_width;
    const std::size_t plane = std::size_t{height} * w;
    auto input = rt::Tensor::uninitialized(rt::DType::Float, {n, 1, height, w});
    if (!input) return std::unexpected(std::move(input.error()));
    float* dst = input->mutable_data<float>();
    std::fill_n(dst, n * plane, kBlack);
    for (std::size_t k = 0; k < n; ++k) {
        const RecognitionLine& line = batch.lines[k];
        auto image = prepare_line_image(grey, line.polygon, line.resized_width, height);
        if (!image) return std::unexpected(std::move(image.error()));
        // Left-aligned; the columns right of the line keep the black fill.
        for (std::size_t y = 0; y < height; ++y) {
            std::copy_n(image->data.data() + y * line.resized_width, line.resized_width,
                        dst + k * plane + y * w);
        }
    }
    auto output = run_model(*pipeline.recognition_model, pipeline.recognition_input,
                            std::move(*input), output_node);
    if (!output) return std::unexpected(std::move(output.error()));
    const rt::Tensor& out = *output;
    // A wrong element type is reported with the same text as a wrong rank.
    if (out.dtype() != rt::DType::Float || out.rank() != 3) {
        return std::unexpected("expected recognition output to have 3 dims but it has " +
                               std::to_string(out.rank()));
    }
    const std::size_t classes = pipeline.alphabet_length() + 1;
    if (out.shape()[2] != classes) {
        return std::unexpected("output column count (" + std::to_string(out.shape()[2]) +
                               ") does not match alphabet size (" + std::to_string(classes) + ")");
    }
    if (out.shape()[1] < n) {
        return std::unexpected("recognition output has a batch size of " +
                               std::to_string(out.shape()[1]) + " but the batch has " +
                               std::to_string(n) + " lines");
    }
    std::vector<float> confidences;
    confidences.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        confidences.push_back(line_confidence(
            out.values<float>(), out.shape()[0], out.shape()[1], classes, k,
            covered_columns(out.shape()[0], batch.group_width, batch.lines[k].resized_width)));
    }
    auto decoded = decode_batch_outputs(std::move(batch.lines), out.values<float>(), out.shape()[0],
                                        out.shape()[1], out.shape()[2], pipeline.excluded_classes,
                                        pipeline.decode_mode, batch.group_width);
    if (!decoded) return decoded;
    for (std::size_t k = 0; k < decoded->size(); ++k) (*decoded)[k].confidence = confidences[k];
    return decoded;
}

std::expected<std::vector<LineRecognition>, std::string> recognize_lines(
    const OcrPipeline& pipeline, const GreyInput& grey, std::span<const TextLine> lines) {
    if (lines.empty()) return std::vector<LineRecognition>{};
    auto height = recognition_input_height(pipeline.recognition_input_shape);
    if (!height) return std::unexpected(std::move(height.error()));

    std::vector<RecognitionLine> records;
    records.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        RecognitionLine rec;
        rec.polygon = line_polygon(lines[i]);
        rec.index = i;
        rec.resized_width = resized_line_width(lines[i], *height);
        records.push_back(std::move(rec));
    }
    std::vector<LineBatch> batches = group_lines_by_width(std::move(records));
    // The largest batches start first: the pool hands out batches in order, and a wide batch
    // started last would leave every other thread idle while it runs.
    std::stable_sort(batches.begin(), batches.end(), [](const LineBatch& a, const LineBatch& b) {
        return std::uint64_t{a.group_width} * a.lines.size() >
               std::uint64_t{b.group_width} * b.lines.size();
    });
    using BatchResult = std::expected<std::vector<LineRecognition>, std::string>;
    std::vector<BatchResult> results =
        rt::ThreadPool::default_pool().map(batches.size(), [&](std::size_t i) -> BatchResult {
            try {
                return read_batch(pipeline, std::move(batches[i]), grey, *height);
            } catch (const std::bad_alloc&) {
                return std::unexpected(kOutOfMemoryError);
            }
        });

    std::vector<LineRecognition> all;
    all.reserve(lines.size());
    for (BatchResult& r : results) {
        if (!r) return std::unexpected(std::move(r.error()));
        for (LineRecognition& rec : *r) all.push_back(std::move(rec));
    }
    stable_sort_by(all, [](const LineRecognition& a, const LineRecognition& b) {
        return a.line.index < b.line.index;
    });
    return all;
}

}  // namespace veilmark::ocr_engine

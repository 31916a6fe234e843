// Burning and encoding a 3840 x 2160 screenshot, next to libpng (compression level 1) and
// libjpeg-turbo (same quality, 4:4:4 like ours, and its default 4:2:0) doing the same encodes
// in the same run.

#include <benchmark/benchmark.h>
#include <png.h>
// libjpeg's header needs the C size types declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/redaction/engine.h"
#include "core/redaction/exporter.h"
#include "core/redaction/jpeg_encoder.h"
#include "core/redaction/label_drawing.h"
#include "core/redaction/label_font.h"

namespace {

using namespace veilmark;

constexpr std::uint32_t kW = 3840;
constexpr std::uint32_t kH = 2160;
// Used as it stands by libjpeg, whose scale ends at 100, and divided by 100 for our exporter, so
// both sides encode at the same setting.
constexpr int kJpegQuality = 90;

// Text-like strokes in rows over window-like panels, the kind of content screenshots hold.
const RgbImage& screenshot() {
    // Built on the first call and kept until exit; later calls inside timed loops only return the
    // reference. The same holds for the other fixtures below.
    static const RgbImage img = [] {
        RgbImage im(kW, kH);
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x) {
                std::uint8_t* p = im.at(x, y);
                // Panels of 960 x 540 alternate like a chessboard: at x = 1000, y = 0 the sum is
                // 1, which is odd, so that panel is dark.
                const bool panel = (x / 960 + y / 540) % 2 == 0;
                const std::uint8_t bg = panel ? 245 : 30;
                const std::uint32_t line = y % 22;
                // One value per cell of 9 x 22 pixels, so all pixels of a cell agree on it. The
                // unsigned products wrap, which is well defined.
                const std::uint32_t glyph = (x / 9) * 2654435761u + (y / 22) * 40503u;
                // Ink falls in rows 5 to 16 of each 22-row line. About one cell in seven stays
                // blank like a space, and the last 200 of every 900 columns are left empty.
                const bool ink = line >= 5 && line < 17 && (glyph >> 7) % 7 != 0 &&
                                 ((x % 9) * (line + 3) + glyph) % 5 < 2 && x % 900 < 700;
                const std::uint8_t fg = panel ? 25 : 220;
                p[0] = ink ? fg : bg;
                p[1] = ink ? static_cast<std::uint8_t>(fg + (panel ? 20 : -40)) : bg;
                p[2] = ink ? fg : static_cast<std::uint8_t>(bg - (panel ? 10 : 0));
            }
        }
        return im;
    }();
    return img;
}

// What most real screenshots are: flat UI chrome (title bar, side bar, panels) around lines of
// small anti-aliased text, an editor in a dark theme beside a page in a light one. Glyphs are
// built from soft strokes at fractional positions so their edges carry the grey levels that
// font smoothing leaves.
const RgbImage& text_screenshot() {
    static const RgbImage img = [] {
        RgbImage im(kW, kH);
        constexpr std::uint32_t kCellW = 8, kLineH = 19, kTop = 36, kSide = 280, kSplit = 1960;
        // Mixes two numbers into one well-spread value with wrapping unsigned arithmetic. It keeps
        // no state, so every pixel can ask again for its line's or cell's value and get the same
        // answer.
        auto hash = [](std::uint32_t a, std::uint32_t b) {
            std::uint32_t h = a * 2654435761u ^ (b + 0x9E3779B9u) * 40503u;
            h ^= h >> 15;
            h *= 2246822519u;
            h ^= h >> 13;
            return h;
        };
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x) {
                std::uint8_t* p = im.at(x, y);
                const bool dark = x < kSplit;
                std::uint8_t bg[3];
                if (y < kTop) {
                    bg[0] = bg[1] = bg[2] = 60;
                } else if (x < kSide) {
                    bg[0] = 37;
                    bg[1] = 37;
                    bg[2] = 38;
                } else if (dark) {
                    bg[0] = bg[1] = bg[2] = 30;
                } else {
                    bg[0] = bg[1] = bg[2] = 255;
                }
                if (x == kSplit || (y == kTop && x < kSplit)) bg[0] = bg[1] = bg[2] = 90;
                // Where the text of this pane starts: 12 in the side bar, 336 in the editor, 2000
                // on the page. It also goes into the hashes, so the panes hold different text on
                // the same line.
                std::uint32_t left = x < kSide ? 12 : (dark ? kSide + 56 : kSplit + 40);
                const std::uint32_t line = y / kLineH;
                const std::uint32_t ly = y % kLineH;
                float cover = 0;
                std::uint8_t fg[3] = {0, 0, 0};
                // x is tested against left before x - left is taken below, since the unsigned
                // difference would otherwise wrap to a huge column. Glyphs fill rows 3 to 15 of
                // the 19-row line.
                if (y >= kTop + 4 && x >= left && ly >= 3 && ly < 16) {
                    const std::uint32_t col = (x - left) / kCellW;
                    // The length depends on line and pane alone, so every pixel of the line sees
                    // the same end: 12 to 35 cells in the side bar, 12 to 161 elsewhere.
                    const std::uint32_t len = 12 + hash(line, left) % (x < kSide ? 24 : 150);
                    const std::uint32_t g = hash(line * 977 + col, left);
                    const bool space = g % 6 == 0 || col >= len ||
                                       x >= (x < kSide ? kSide - 8
                                             : dark    ? kSplit - 8
                                                       : kW - 40);
                    if (!space) {
                        const float gx = static_cast<float>((x - left) % kCellW) + 0.5f;
                        const float gy = static_cast<float>(ly - 3) + 0.5f;
                        // Each glyph has three strokes, read from the hash shifted by 0, 8 and 16
                        // bits. Bit 6 chooses a vertical or a horizontal stroke, and pos runs from
                        // 1.0 to 5.9; horizontal ones spread that over the taller cell, so pos 5.9
                        // lands at 11.62 of 13 rows.
                        for (int k = 0; k < 3; ++k) {
                            const std::uint32_t b = g >> (k * 8);
                            const float pos = 1.0f + static_cast<float>(b % 50) / 10.0f;
                            const float d = (b & 0x40) != 0 ? gx - pos : (gy - 1.0f - pos * 1.8f);
                            // Coverage falls in a straight line from 1 at the stroke's centre to 0
                            // at 0.9 pixels away: a distance of 0.45 gives 0.5. Where strokes
                            // cross, the strongest one counts, so cover stays between 0 and 1.
                            const float c = 1.0f - (d < 0 ? -d : d) / 0.9f;
                            if (c > cover) cover = c;
                        }
                        const std::uint32_t word = hash(line, col / 5) % 4;
                        static constexpr std::uint8_t kDarkInk[4][3] = {
                            {212, 212, 212}, {86, 156, 214}, {206, 145, 120}, {106, 153, 85}};
                        static constexpr std::uint8_t kLightInk[4][3] = {
                            {20, 20, 20}, {0, 0, 160}, {120, 30, 30}, {60, 60, 60}};
                        for (int c = 0; c < 3; ++c)
                            fg[c] = dark || x < kSide ? kDarkInk[word][c] : kLightInk[word][c];
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    // Cover 0 leaves the background and 1 gives the full ink; half cover of ink
                    // 212 on background 30 gives 121. Adding 0.5 before the cast rounds instead of
                    // cutting off.
                    const float v = static_cast<float>(bg[c]) +
                                    (static_cast<float>(fg[c]) - static_cast<float>(bg[c])) * cover;
                    p[c] = static_cast<std::uint8_t>(v + 0.5f);
                }
            }
        }
        return im;
    }();
    return img;
}

std::vector<RedactionRegion> mixed_regions() {
    std::vector<RedactionRegion> rs;
    auto add = [&](double x, double y, double w, double h, StyleKind s, FillColour f,
                   const char* label, bool prot = false) {
        RedactionRegion& r = rs.emplace_back();
        r.x = x;
        r.y = y;
        r.w = w;
        r.h = h;
        r.style = s;
        r.fill = f;
        r.is_protected = prot;
        if (label != nullptr) r.label = label;
    };
    add(200, 300, 1000, 600, StyleKind::Blur, FillColour::Black, nullptr);
    add(2400, 1200, 1000, 600, StyleKind::Blur, FillColour::Black, nullptr);
    // The multipliers scatter the regions without random numbers, so every run burns the same
    // list: i = 10 lands at x = 2370, y = 1370 and, as 10 % 4 is 2, is pixelated.
    for (int i = 0; i < 38; ++i) {
        const double x = 100 + (i * 577) % 3500;
        const double y = 60 + (i * 331) % 2000;
        switch (i % 4) {
            case 0:
                add(x, y, 260, 24, StyleKind::Labeled, FillColour::Black, "[EMAIL-1]");
                break;
            case 1:
                add(x, y, 180, 22, StyleKind::Solid, FillColour::Grey, nullptr);
                break;
            case 2:
                add(x, y, 300, 120, StyleKind::Pixelate, FillColour::Black, nullptr);
                break;
            case 3:
                add(x, y, 220, 26, StyleKind::Labeled, FillColour::White, "[IPV4-12]");
                break;
        }
    }
    add(2500, 1300, 200, 100, StyleKind::Solid, FillColour::Black, nullptr, true);
    rs.resize(40);
    return rs;
}

const LabelFont* font() {
    // Loaded once; a failed load is remembered too, and then each caller gets a null pointer and
    // must cope with it. The pointer leads into the static, so it stays valid between calls.
    static const std::optional<LabelFont> f = []() -> std::optional<LabelFont> {
        auto r = LabelFont::from_file(VEILMARK_BENCH_FONT);
        if (!r) return std::nullopt;
        return std::move(*r);
    }();
    return f ? &*f : nullptr;
}

void BM_BurnRegions40(benchmark::State& state) {
    const auto regions = mixed_regions();
    const LabelFont* f = font();
    for (auto _ : state) {
        RgbImage out = burn_regions(f, screenshot(), regions);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.counters["font"] = f != nullptr;
}
// Timed by the wall clock, because the default CPU time covers the main thread only and would miss
// work done on others.
BENCHMARK(BM_BurnRegions40)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1000 x 800 part of the screenshot, the size of a window capture.
const RgbImage& window_shot() {
    static const RgbImage img = [] {
        RgbImage im(1000, 800);
        for (std::uint32_t y = 0; y < im.height; ++y)
            std::copy_n(screenshot().row(y), im.stride(), im.row(y));
        return im;
    }();
    return img;
}

RedactionRegion whole_image(StyleKind style) {
    RedactionRegion r;
    r.w = window_shot().width;
    r.h = window_shot().height;
    r.style = style;
    r.label = "[EMAIL-1]";
    return r;
}

// The benchmark arguments index this array: 0 to 3 run every style, 2 to 3 only blur and
// pixelation. Reordering it changes what those ranges measure.
constexpr StyleKind kStyles[] = {StyleKind::Solid, StyleKind::Labeled, StyleKind::Blur,
                                 StyleKind::Pixelate};

// 60,000 protected single pixels on a grid over the image (a request of a few megabytes) and one
// region over the whole image: the protected test runs for every written pixel.
void BM_BurnUnderManyProtectedPixels(benchmark::State& state) {
    std::vector<RedactionRegion> regions;
    for (int i = 0; i < 60000; ++i) {
        RedactionRegion& r = regions.emplace_back();
        // 300 columns three pixels apart and 200 rows four apart: the last one, i = 59999, sits at
        // x = 898, y = 797, inside the 1000 x 800 image.
        r.x = (i % 300) * 3 + 1;
        r.y = (i / 300) * 4 + 1;
        r.w = 1;
        r.h = 1;
        r.is_protected = true;
    }
    regions.push_back(whole_image(kStyles[state.range(0)]));
    const LabelFont* f = font();
    for (auto _ : state) {
        RgbImage out = burn_regions(f, window_shot(), regions);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(BM_BurnUnderManyProtectedPixels)
    ->ArgName("style")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same whole-image blur or pixelation listed 2,000 times: only the last one shows.
void BM_BurnRepeatedWholeImagePatches(benchmark::State& state) {
    const std::vector<RedactionRegion> regions(2000, whole_image(kStyles[state.range(0)]));
    for (auto _ : state) {
        RgbImage out = burn_regions(nullptr, window_shot(), regions);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}
BENCHMARK(BM_BurnRepeatedWholeImagePatches)
    ->ArgName("style")
    ->DenseRange(2, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A label of `length` characters cut to fit a region of ordinary size: the work grows with the
// label, which a page can make as long as it likes.
void BM_FitLabel(benchmark::State& state) {
    const LabelFont* f = font();
    if (f == nullptr) {
        state.SkipWithError("label font missing");
        return;
    }
    // Makes exactly the asked length, brackets included. For 40, eight HOST- pieces bring the text
    // to 41, the resize cuts it to 39 and the closing bracket makes 40.
    std::string label = "[";
    while (label.size() < static_cast<std::size_t>(state.range(0)) - 1) label += "HOST-";
    label.resize(static_cast<std::size_t>(state.range(0)) - 1);
    label += "]";
    for (auto _ : state) {
        FittedLabel fitted = fit_label(*f, label, 220, 26);
        benchmark::DoNotOptimize(fitted.text.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(label.size()) * state.iterations());
}
BENCHMARK(BM_FitLabel)->Arg(40)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_Blur1000x600(benchmark::State& state) {
    const PixelBounds b{1400, 700, 2400, 1300};
    for (auto _ : state) {
        RgbImage patch = blur_patch(screenshot(), b);
        benchmark::DoNotOptimize(patch.pixels.data());
    }
}
BENCHMARK(BM_Blur1000x600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncode(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = export_image_bytes(screenshot(), ImageFormat::Png, 0.9);
        size = bytes->size();
        benchmark::DoNotOptimize(bytes->data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// libpng calls this with each finished run of bytes; the pointer it gives back is the vector
// handed to png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// An empty function rather than null, because libpng would replace null with its default flush,
// which takes the io pointer for a FILE.
void png_no_flush(png_structp) {}

std::size_t libpng_encode(const RgbImage& img, std::vector<std::uint8_t>& out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; that second return frees both structs and gives
    // 0 as the size. It must stand before the write calls below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, &png_append, &png_no_flush);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(png, img.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

void BM_PngEncodeLibpngLevel1(benchmark::State& state) {
    std::vector<std::uint8_t> out;
    std::size_t size = 0;
    for (auto _ : state) {
        size = libpng_encode(screenshot(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PngEncodeLibpngLevel1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t libjpeg_encode(const RgbImage& img, bool full_chroma) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // Set before jpeg_create_compress, which may already report errors through it. The standard
    // handler ends the process on a fatal error, so this function has no failure result.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed; the memory then belongs to the caller.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space set first, and overwrites quality and sampling, so both are changed
    // only after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kJpegQuality, TRUE);
    // The defaults store colour at half resolution both ways (4:2:0), luma having factors 2 x 2
    // against 1 x 1. Equal factors for all three components give 4:4:4.
    if (full_chroma) {
        for (int i = 0; i < 3; ++i) {
            c.comp_info[i].h_samp_factor = 1;
            c.comp_info[i].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop has no counter of its own.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.row(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_destroy_compress does not release the output buffer, and size is final only once
    // jpeg_finish_compress has run.
    std::free(buf);
    return size;
}

// Each JPEG encode runs on both fixtures: the dense strokes above and the text screenshot.
void BM_JpegEncode(benchmark::State& state, const RgbImage& (*image)()) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = export_image_bytes(image(), ImageFormat::Jpeg, kJpegQuality / 100.0);
        size = bytes->size();
        benchmark::DoNotOptimize(bytes->data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_JpegEncode, strokes, &screenshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_JpegEncode, text, &text_screenshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_JpegEncodeLibjpegTurbo444(benchmark::State& state, const RgbImage& (*image)()) {
    std::size_t size = 0;
    for (auto _ : state) size = libjpeg_encode(image(), true);
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_JpegEncodeLibjpegTurbo444, strokes, &screenshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_JpegEncodeLibjpegTurbo444, text, &text_screenshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Identical to the 4:4:4 run but for the flag, which leaves libjpeg's default sampling in place.
void BM_JpegEncodeLibjpegTurbo420(benchmark::State& state, const RgbImage& (*image)()) {
    std::size_t size = 0;
    for (auto _ : state) size = libjpeg_encode(image(), false);
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_JpegEncodeLibjpegTurbo420, strokes, &screenshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_JpegEncodeLibjpegTurbo420, text, &text_screenshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Build the fixture and load the font before any timing starts.
    (void)screenshot();
    (void)text_screenshot();
    (void)window_shot();
    (void)font();
    // Initialize removes the flags it knows from argv, so whatever is left is unknown and ends the
    // program with 1 before anything runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

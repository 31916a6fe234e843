#include "core/redaction/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/redaction/parallel_rows.h"

namespace veilmark {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Rows are filtered and deflated in independent strips so the work spreads over cores; each
// strip ends on a byte boundary (sync flush) so the pieces join into one zlib stream.
constexpr std::size_t kStripBytes = std::size_t{1} << 18;
constexpr std::size_t kMaxIdatBytes = std::size_t{1} << 20;
constexpr int kDeflateLevel = 1;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
               std::size_t len) {
    put32(out, static_cast<std::uint32_t>(len));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (len > 0) out.insert(out.end(), data, data + len);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, out.data() + start, len + 4);
    put32(out, static_cast<std::uint32_t>(crc));
}

// Picks the filter whose output has the smallest sum of absolute signed bytes, the usual
// heuristic for photographic and screen content alike; writes type byte plus filtered row.
// `cur` and `prev` point 3 bytes into rows that carry 3 zero bytes in front, so the left
// neighbour of the first pixel reads as 0 without a branch; `prev` is all zeros for row 0.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                std::uint8_t* scratch /* 4 * n */, std::uint8_t* out) {
    // Signed, so that cur - bpp points into the zero bytes in front instead of wrapping around.
    constexpr std::ptrdiff_t bpp = 3;
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + n;
    std::uint8_t* avg = scratch + 2 * n;
    std::uint8_t* pae = scratch + 3 * n;
    std::uint32_t s_none = 0, s_sub = 0, s_up = 0, s_avg = 0, s_pae = 0;
    auto mag = [](std::uint8_t v) -> std::uint32_t {
        const int sv = static_cast<std::int8_t>(v);
        return static_cast<std::uint32_t>(sv < 0 ? -sv : sv);
    };
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
        const int x = cur[i];
        const int a = cur[i - bpp];
        const int b = prev[i];
        const int c = prev[i - bpp];
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        const auto vs = static_cast<std::uint8_t>(x - a);
        const auto vu = static_cast<std::uint8_t>(x - b);
        const auto va = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        const auto vp = static_cast<std::uint8_t>(x - pred);
        sub[i] = vs;
        up[i] = vu;
        avg[i] = va;
        pae[i] = vp;
        s_none += mag(static_cast<std::uint8_t>(x));
        s_sub += mag(vs);
        s_up += mag(vu);
        s_avg += mag(va);
        s_pae += mag(vp);
    }
    const std::uint8_t* candidates[5] = {cur, sub, up, avg, pae};
    const std::uint32_t sums[5] = {s_none, s_sub, s_up, s_avg, s_pae};
    int best = 0;
    for (int t = 1; t < 5; ++t) {
        if (sums[t] < sums[best]) best = t;
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, candidates[best], n);
}

struct Strip {
    std::unique_ptr<std::uint8_t[]> deflated;
    std::size_t deflated_len = 0;
    uLong adler = 1;
    std::size_t raw_len = 0;
    bool ok = true;
};

// Strips filtered and deflated at once (16 MiB of rows, several per worker): the file is handed
// on a batch at a time, so no more than a batch of compressed strips is held however large the
// image.
constexpr std::size_t kStripsPerBatch = 64;

// Collects the zlib stream into IDAT chunks of kMaxIdatBytes (the last one shorter) and hands
// each whole chunk to the sink. The buffer keeps room for the chunk's length and type in front
// and its CRC behind, so a chunk goes out in one piece.
class IdatWriter {
  public:
    explicit IdatWriter(const PngSink& sink) : sink_(sink) { buffer_.reserve(kMaxIdatBytes + 12); }

    bool write(const std::uint8_t* data, std::size_t len) {
        while (len > 0) {
            if (buffer_.empty()) buffer_.resize(8);
            const std::size_t take = std::min(len, kMaxIdatBytes - (buffer_.size() - 8));
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            len -= take;
            if (buffer_.size() - 8 == kMaxIdatBytes && !flush()) return false;
        }
        return true;
    }

    bool flush() {
        if (buffer_.size() <= 8) return true;
        const auto len = static_cast<std::uint32_t>(buffer_.size() - 8);
        for (int i = 0; i < 4; ++i) buffer_[i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
        std::memcpy(buffer_.data() + 4, "IDAT", 4);
        put32(buffer_, static_cast<std::uint32_t>(crc32_z(0L, buffer_.data() + 4, len + 4)));
        const bool go_on = sink_(buffer_);
        buffer_.clear();
        return go_on;
    }

  private:
    const PngSink& sink_;
    std::vector<std::uint8_t> buffer_;
};

// Filters and deflates strips [first, first + strips.size()) of the image into `strips`.
void deflate_strips(const RgbImage& image, std::size_t rows_per_strip, std::size_t strip_count,
                    std::size_t first, std::vector<Strip>& strips) {
    const std::size_t h = image.height;
    const std::size_t row_bytes = image.stride();
    parallel_chunks(strips.size(), 1, [&](std::size_t s0, std::size_t s1) {
        std::vector<std::uint8_t> scratch(4 * row_bytes);
        // Two padded rows (3 zero bytes in front) swapped as the strip moves down.
        std::vector<std::uint8_t> row_a(row_bytes + 3, 0), row_b(row_bytes + 3, 0);
        const auto filtered =
            std::make_unique_for_overwrite<std::uint8_t[]>(rows_per_strip * (row_bytes + 1));
        for (std::size_t s = first + s0; s < first + s1; ++s) {
            const std::size_t y0 = s * rows_per_strip;
            const std::size_t y1 = std::min<std::size_t>(h, y0 + rows_per_strip);
            std::uint8_t* prev = row_a.data();
            std::uint8_t* cur = row_b.data();
            if (y0 > 0)
                std::memcpy(prev + 3, image.row(static_cast<std::uint32_t>(y0 - 1)), row_bytes);
            else
                std::memset(prev + 3, 0, row_bytes);
            for (std::size_t y = y0; y < y1; ++y) {
                std::memcpy(cur + 3, image.row(static_cast<std::uint32_t>(y)), row_bytes);
                filter_row(cur + 3, prev + 3, row_bytes, scratch.data(),
                           filtered.get() + (y - y0) * (row_bytes + 1));
                std::swap(prev, cur);
            }
            const std::size_t raw_len = (y1 - y0) * (row_bytes + 1);
            Strip& out = strips[s - first];
            out.raw_len = raw_len;
            out.adler = adler32_z(adler32(0L, Z_NULL, 0), filtered.get(), raw_len);
            z_stream zs{};
            if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                out.ok = false;
                continue;
            }
            const std::size_t cap = deflateBound(&zs, static_cast<uLong>(raw_len)) + 16;
            out.deflated = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
            zs.next_in = filtered.get();
            zs.avail_in = static_cast<uInt>(raw_len);
            zs.next_out = out.deflated.get();
            zs.avail_out = static_cast<uInt>(cap);
            const bool last = s + 1 == strip_count;
            const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
            out.ok =
                last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
            out.deflated_len = cap - zs.avail_out;
            deflateEnd(&zs);
        }
    });
}

std::string invalid_size(std::uint32_t w, std::uint32_t h) {
    return "Invalid image size (" + std::to_string(w) + " x " + std::to_string(h) +
           ") to encode as PNG";
}

bool valid_size(std::uint32_t w, std::uint32_t h) {
    constexpr std::uint32_t kPngMax = 0x7FFFFFFFu;
    return w > 0 && h > 0 && w <= kPngMax && h <= kPngMax;
}

std::size_t rows_per_strip_of(const RgbImage& image) {
    return std::max<std::size_t>(1, kStripBytes / (image.stride() + 1));
}

}  // namespace

std::size_t png_size_bound(const RgbImage& image) {
    if (!valid_size(image.width, image.height)) return 0;
    const std::size_t raw_row = image.stride() + 1;
    const std::size_t rows_per_strip = rows_per_strip_of(image);
    const std::size_t strip_count = (image.height + rows_per_strip - 1) / rows_per_strip;
    const std::size_t raw = raw_row * image.height;
    // Stored blocks at worst (5 bytes each per 16 KiB and then some, as zlib bounds them), the
    // flush that ends each strip, the zlib header and trailer, and the chunks around the stream.
    const std::size_t stream =
        raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + 13 + strip_count * 16 + 6;
    return 8 + 25 + stream + (stream / kMaxIdatBytes + 1) * 12 + 12;
}

std::expected<bool, std::string> encode_png_to(const RgbImage& image, const PngSink& sink) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    if (!valid_size(w, h)) return std::unexpected(invalid_size(w, h));
    const std::size_t rows_per_strip = rows_per_strip_of(image);
    const std::size_t strip_count = (h + rows_per_strip - 1) / rows_per_strip;

    std::vector<std::uint8_t> head(kSignature, kSignature + 8);
    std::uint8_t ihdr[13];
    ihdr[0] = static_cast<std::uint8_t>(w >> 24);
    ihdr[1] = static_cast<std::uint8_t>(w >> 16);
    ihdr[2] = static_cast<std::uint8_t>(w >> 8);
    ihdr[3] = static_cast<std::uint8_t>(w);
    ihdr[4] = static_cast<std::uint8_t>(h >> 24);
    ihdr[5] = static_cast<std::uint8_t>(h >> 16);
    ihdr[6] = static_cast<std::uint8_t>(h >> 8);
    ihdr[7] = static_cast<std::uint8_t>(h);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // truecolour RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    put_chunk(head, "IHDR", ihdr, sizeof ihdr);
    if (!sink(head)) return false;

    IdatWriter idat(sink);
    // CMF/FLG of a 32K-window stream at the fastest compression level.
    constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
    if (!idat.write(kZlibHeader, 2)) return false;
    uLong adler = adler32(0L, Z_NULL, 0);
    std::vector<Strip> strips;
    for (std::size_t first = 0; first < strip_count; first += strips.size()) {
        strips.clear();
        strips.resize(std::min(kStripsPerBatch, strip_count - first));
        deflate_strips(image, rows_per_strip, strip_count, first, strips);
        for (Strip& s : strips) {
            if (!s.ok) return std::unexpected(std::string("Failed to compress image data"));
            if (!idat.write(s.deflated.get(), s.deflated_len)) return false;
            s.deflated.reset();
            adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_len));
        }
    }
    std::vector<std::uint8_t> trailer;
    put32(trailer, static_cast<std::uint32_t>(adler));
    if (!idat.write(trailer.data(), trailer.size()) || !idat.flush()) return false;

    std::vector<std::uint8_t> end;
    put_chunk(end, "IEND", nullptr, 0);
    return sink(end);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbImage& image) {
    std::vector<std::uint8_t> out;
    // Room for the largest file the image can give, so the bytes are never moved while it grows;
    // pages of it that are never written are never touched.
    out.reserve(png_size_bound(image));
    auto done = encode_png_to(image, [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (out.size() < out.capacity() / 2) out.shrink_to_fit();
    return out;
}

}  // namespace veilmark

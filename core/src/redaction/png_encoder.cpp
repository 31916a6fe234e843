/*
 * Encodes an RGB image as a PNG held in memory. encode_png cuts the rows into strips, and worker
 * threads filter and deflate each strip by itself, leaving the bytes and a checksum in that
 * strip's own Strip entry. Once all workers have finished, the pieces are joined in image order
 * into one zlib stream, and their checksums are combined. That stream is then cut into IDAT chunks
 * between the header and end chunks.
 */
#include "redaction/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "redaction/parallel_rows.h"

namespace veilmark {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Rows are filtered and deflated in independent strips so the work spreads over cores; each
// strip ends on a byte boundary (sync flush) so the pieces join into one zlib stream.
constexpr std::size_t kStripBytes = std::size_t{1} << 18;
constexpr std::size_t kMaxIdatBytes = std::size_t{1} << 20;
constexpr int kDeflateLevel = 1;

// Writes the most significant byte first, as PNG and the zlib trailer require: 13 becomes 00 00 00
// 0D.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
               std::size_t len) {
    put32(out, static_cast<std::uint32_t>(len));
    // Taken after the length has been written, because the CRC covers the type and the data but
    // not the length. That is also why the CRC runs over len + 4 bytes.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (len > 0) out.insert(out.end(), data, data + len);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, out.data() + start, len + 4);
    put32(out, static_cast<std::uint32_t>(crc));
}

// Returns whichever neighbour lies closest to a + b - c. With a = 10, b = 20 and c = 15 the
// estimate is 15, so c is chosen. Ties must go to a, then b, because a decoder repeats the same
// choice to undo the filter.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Bytes are read as signed, so a difference of -1, stored as 255, costs 1 and not 255. Widening to
// int before abs lets -128 count as 128.
std::uint64_t abs_sum(const std::uint8_t* v, std::size_t n) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v[i]))));
    return s;
}

// Picks the filter whose output has the smallest sum of absolute signed bytes, the usual
// heuristic for photographic and screen content alike; writes type byte plus filtered row.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                std::uint8_t* scratch /* 4 * n */, std::uint8_t* out) {
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + n;
    std::uint8_t* avg = scratch + 2 * n;
    std::uint8_t* pae = scratch + 3 * n;
    constexpr std::size_t bpp = 3;
    // Predictions use the original bytes, never filtered ones, and neighbours outside the image
    // count as 0.
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = prev != nullptr ? prev[i] : 0;
        const int c = (prev != nullptr && i >= bpp) ? prev[i - bpp] : 0;
        // Differences wrap modulo 256: 5 - 10 is stored as 251, and adding 10 back gives 5 again.
        sub[i] = static_cast<std::uint8_t>(cur[i] - a);
        up[i] = static_cast<std::uint8_t>(cur[i] - b);
        avg[i] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
        pae[i] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
    }
    // The index of each candidate is the PNG filter type number written to out[0], so this order
    // is fixed.
    const std::uint8_t* candidates[5] = {cur, sub, up, avg, pae};
    std::uint64_t best = abs_sum(cur, n);
    int best_type = 0;
    for (int t = 1; t < 5; ++t) {
        const std::uint64_t s = abs_sum(candidates[t], n);
        // A strict comparison leaves ties with the lower type; an all-zero first row stays
        // unfiltered.
        if (s < best) {
            best = s;
            best_type = t;
        }
    }
    out[0] = static_cast<std::uint8_t>(best_type);
    std::memcpy(out + 1, candidates[best_type], n);
}

// The result of one strip. adler and raw_len describe the filtered bytes before compression, and
// both are needed to combine the checksums later.
struct Strip {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t raw_len = 0;
    bool ok = true;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbImage& image) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    constexpr std::uint32_t kPngMax = 0x7FFFFFFFu;
    if (w == 0 || h == 0 || w > kPngMax || h > kPngMax) {
        return std::unexpected("Invalid image size (" + std::to_string(w) + " x " + std::to_string(h) +
                               ") to encode as PNG");
    }
    const std::size_t row_bytes = image.stride();
    // The extra byte per row holds the filter type. A stride of 3000 gives 262144 / 3001 = 87 rows
    // per strip, and a row longer than a strip still gets one of its own.
    const std::size_t rows_per_strip = std::max<std::size_t>(1, kStripBytes / (row_bytes + 1));
    const std::size_t strip_count = (h + rows_per_strip - 1) / rows_per_strip;
    std::vector<Strip> strips(strip_count);

    // Each call works on its own range of strips with its own buffers and writes only to those
    // entries of strips, so no lock is needed.
    parallel_ranges(strip_count, 1, [&](std::size_t s0, std::size_t s1) {
        std::vector<std::uint8_t> scratch(4 * row_bytes);
        std::vector<std::uint8_t> filtered;
        for (std::size_t s = s0; s < s1; ++s) {
            const std::size_t y0 = s * rows_per_strip;
            const std::size_t y1 = std::min<std::size_t>(h, y0 + rows_per_strip);
            filtered.resize((y1 - y0) * (row_bytes + 1));
            for (std::size_t y = y0; y < y1; ++y) {
                // The row above comes from the source image, even when it belongs to another
                // strip. Filtering therefore does not depend on other workers, and only the top
                // row of the image has no predecessor.
                const std::uint8_t* prev = y > 0 ? image.row(static_cast<std::uint32_t>(y - 1)) : nullptr;
                filter_row(image.row(static_cast<std::uint32_t>(y)), prev, row_bytes, scratch.data(),
                           filtered.data() + (y - y0) * (row_bytes + 1));
            }
            Strip& out = strips[s];
            out.raw_len = filtered.size();
            out.adler = adler32_z(adler32(0L, Z_NULL, 0), filtered.data(), filtered.size());
            z_stream zs{};
            // Negative window bits ask for raw deflate without header or trailer, which lets the
            // strips be joined; both are written by hand below.
            if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                out.ok = false;
                continue;
            }
            // deflateBound is meant for a single finishing call, so a few bytes are added for the
            // sync flush marker.
            out.deflated.resize(deflateBound(&zs, static_cast<uLong>(filtered.size())) + 16);
            zs.next_in = filtered.data();
            zs.avail_in = static_cast<uInt>(filtered.size());
            zs.next_out = out.deflated.data();
            zs.avail_out = static_cast<uInt>(out.deflated.size());
            const bool last = s + 1 == strip_count;
            // Only the last strip may finish the stream, since a decoder would stop at an earlier
            // final block.
            const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
            // For a flushed strip, leftover output space is the sign that the flush completed and
            // nothing is still pending inside zlib.
            out.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
            out.deflated.resize(out.deflated.size() - zs.avail_out);
            deflateEnd(&zs);
        }
    });

    std::vector<std::uint8_t> zlib_stream;
    // Two header bytes and four checksum bytes.
    std::size_t total = 6;
    for (const auto& s : strips) {
        if (!s.ok) return std::unexpected(std::string("Failed to compress image data"));
        total += s.deflated.size();
    }
    zlib_stream.reserve(total);
    // CMF/FLG of a 32K-window stream at the fastest compression level.
    zlib_stream.push_back(0x78);
    // Read together, 0x7801 is 30721, a multiple of 31, as the zlib header check demands.
    zlib_stream.push_back(0x01);
    uLong adler = adler32(0L, Z_NULL, 0);
    for (const auto& s : strips) {
        zlib_stream.insert(zlib_stream.end(), s.deflated.begin(), s.deflated.end());
        // Strips must be combined in image order, with the uncompressed length of the strip being
        // appended.
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw_len));
    }
    put32(zlib_stream, static_cast<std::uint32_t>(adler));

    std::vector<std::uint8_t> out;
    // Each chunk costs 12 bytes besides its data. The fixed 64 covers the signature (8), IHDR
    // (25), IEND (12) and a last partial IDAT (12), 57 in all.
    out.reserve(zlib_stream.size() + 64 + zlib_stream.size() / kMaxIdatBytes * 12);
    out.insert(out.end(), kSignature, kSignature + 8);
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
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    // Chunk borders need not match strip borders, because the IDAT contents form one continuous
    // stream: 2.5 MiB becomes two full chunks and a half one.
    for (std::size_t off = 0; off < zlib_stream.size(); off += kMaxIdatBytes) {
        const std::size_t len = std::min(kMaxIdatBytes, zlib_stream.size() - off);
        put_chunk(out, "IDAT", zlib_stream.data() + off, len);
    }
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace veilmark

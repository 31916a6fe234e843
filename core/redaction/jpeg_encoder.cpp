#include "core/redaction/jpeg_encoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/numeric.h"
#include "core/redaction/parallel_rows.h"

namespace veilmark {

namespace {

// Forced into each of the per-instruction-set copies of the block coder below.
#define VM_INLINE inline __attribute__((always_inline))

constexpr std::uint32_t kMaxJpegSide = 65535;

constexpr std::array<std::uint8_t, 64> kLumaQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<std::uint8_t, 64> kChromaQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural index of the k-th coefficient in zig-zag order.
constexpr std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct HuffmanSpec {
    std::array<std::uint8_t, 16> bits;
    std::vector<std::uint8_t> values;
};

const HuffmanSpec kDcLuma{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec kDcChroma{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffmanSpec kAcLuma{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffmanSpec kAcChroma{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// Each symbol's code and length in one word (code above bit 8, length below), so coding a
// symbol takes one load.
struct HuffmanCodes {
    std::array<std::uint32_t, 256> packed{};

    std::uint32_t code(int sym) const { return packed[static_cast<std::size_t>(sym)] >> 8; }
    int length(int sym) const {
        return static_cast<int>(packed[static_cast<std::size_t>(sym)] & 0xFF);
    }
};

// Canonical code assignment: codes of one length are consecutive, and the next length starts
// at twice the following code.
HuffmanCodes build_codes(const HuffmanSpec& spec) {
    HuffmanCodes c;
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < spec.bits[len - 1]; ++i, ++k) {
            c.packed[spec.values[k]] = code << 8 | static_cast<std::uint32_t>(len);
            ++code;
        }
        code <<= 1;
    }
    return c;
}

// Bits of one strip of MCU rows, not yet byte-stuffed: stuffing depends on the byte alignment
// of the strip in the final stream, known only when strips are joined.
class BitSink {
  public:
    // Room for the worst case of one block (64 codes of at most 16 + 11 bits) plus the bits
    // still pending, written eight bytes at a time.
    static constexpr std::size_t kBlockBytes = 64 * 27 / 8 + 16;

    explicit BitSink(std::size_t expected_bytes = 0) {
        grow(std::max<std::size_t>(expected_bytes, kBlockBytes * 64));
    }
    VM_INLINE void ensure_block_room() {
        if (cap_ - pos_ < kBlockBytes) grow(cap_ * 2);
    }
    // Moves whole bytes out of the accumulator; at most 7 bits stay behind as the tail.
    void finish() {
        ensure_block_room();
        while (count_ >= 8) {
            count_ -= 8;
            buf_[pos_++] = static_cast<std::uint8_t>(acc_ >> count_);
        }
        acc_ &= (std::uint64_t{1} << count_) - 1;
    }
    // Coding a block works on a local copy of the bit state so that the byte stores cannot be
    // taken to alias it; the state goes back with commit().
    struct Cursor {
        std::uint8_t* p;
        std::uint64_t acc;
        int count;

        // `bits` holds nothing above its low n bits (n at most 27). The accumulator goes out
        // eight bytes at a time; bits left above `count` after a flush are shifted out before
        // they could be written.
        VM_INLINE void put(std::uint32_t bits, int n) {
            if (count + n < 64) {
                acc = (acc << n) | bits;
                count += n;
                return;
            }
            const int room = 64 - count;
            const int spill = n - room;
            acc = (acc << room) | (bits >> spill);
            const std::uint64_t be = __builtin_bswap64(acc);
            std::memcpy(p, &be, 8);
            p += 8;
            acc = bits;
            count = spill;
        }
    };
    VM_INLINE Cursor cursor() {
        ensure_block_room();
        return Cursor{buf_.get() + pos_, acc_, count_};
    }
    VM_INLINE void commit(const Cursor& c) {
        pos_ = static_cast<std::size_t>(c.p - buf_.get());
        acc_ = c.acc;
        count_ = c.count;
    }
    const std::uint8_t* data() const { return buf_.get(); }
    std::size_t size() const { return pos_; }
    std::uint32_t tail() const { return static_cast<std::uint32_t>(acc_); }
    int tail_bits() const { return count_; }

  private:
    // Grown without zero-filling: every byte below pos_ is written before it is read.
    void grow(std::size_t cap) {
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
        if (pos_ > 0) std::memcpy(bigger.get(), buf_.get(), pos_);
        buf_ = std::move(bigger);
        cap_ = cap;
    }
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t cap_ = 0;
    std::size_t pos_ = 0;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

class StuffingWriter {
  public:
    explicit StuffingWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t bits, int n) {
        acc_ = (acc_ << n) | (bits & ((std::uint32_t{1} << n) - 1));
        count_ += n;
        while (count_ >= 8) {
            count_ -= 8;
            emit(static_cast<std::uint8_t>(acc_ >> count_));
        }
        acc_ &= (std::uint32_t{1} << count_) - 1;
    }
    // Appends whole bytes at the current bit offset: each output byte is the pending bits
    // followed by the top of the next input byte. Eight bytes go at a time; only a word that
    // holds a 0xFF byte, which needs a zero byte after it, is written byte by byte.
    void put_bytes(const std::uint8_t* bytes, std::size_t n) {
        // The room is made a slice at a time, so only about as much as is written gets
        // zero-filled first, not twice the input as stuffing could need at worst.
        constexpr std::size_t kSlice = 4096;
        std::size_t pos = out_.size();
        std::uint8_t* o = out_.data();
        const int k = count_;
        std::uint64_t carry = acc_;
        const std::uint64_t low = (std::uint64_t{1} << k) - 1;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            if (i % kSlice == 0 && out_.size() < pos + 2 * kSlice + 16) {
                out_.resize(pos + 2 * kSlice + 16);
                o = out_.data();
            }
            std::uint64_t x;
            std::memcpy(&x, bytes + i, 8);
            x = __builtin_bswap64(x);
            const std::uint64_t word = k == 0 ? x : (carry << (64 - k)) | (x >> k);
            carry = x & low;
            const std::uint64_t inv = ~word;  // a 0xFF byte becomes a zero byte
            if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
                const std::uint64_t be = __builtin_bswap64(word);
                std::memcpy(o + pos, &be, 8);
                pos += 8;
            } else {
                for (int shift = 56; shift >= 0; shift -= 8) {
                    const auto v = static_cast<std::uint8_t>(word >> shift);
                    o[pos++] = v;
                    if (v == 0xFF) o[pos++] = 0x00;
                }
            }
        }
        if (out_.size() < pos + 16) {
            out_.resize(pos + 16);
            o = out_.data();
        }
        for (; i < n; ++i) {
            const auto v =
                static_cast<std::uint8_t>(k == 0 ? bytes[i] : (carry << (8 - k)) | (bytes[i] >> k));
            carry = bytes[i] & low;
            o[pos++] = v;
            if (v == 0xFF) o[pos++] = 0x00;
        }
        out_.resize(pos);
        acc_ = static_cast<std::uint32_t>(carry);
    }
    // Pads the last byte with one bits, as the format asks.
    void flush() {
        if (count_ > 0) put(0x7F, 8 - count_);
    }

  private:
    void emit(std::uint8_t b) {
        out_.push_back(b);
        if (b == 0xFF) out_.push_back(0x00);
    }
    std::vector<std::uint8_t>& out_;
    std::uint32_t acc_ = 0;
    int count_ = 0;
};

// Integer forward DCT (Loeffler-Ligtenberg-Moschytz factorisation, 13-bit constants); the
// outputs are eight times the orthonormal coefficients.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int32_t kFix0_298631336 = 2446;
constexpr std::int32_t kFix0_390180644 = 3196;
constexpr std::int32_t kFix0_541196100 = 4433;
constexpr std::int32_t kFix0_765366865 = 6270;
constexpr std::int32_t kFix0_899976223 = 7373;
constexpr std::int32_t kFix1_175875602 = 9633;
constexpr std::int32_t kFix1_501321110 = 12299;
constexpr std::int32_t kFix1_847759065 = 15137;
constexpr std::int32_t kFix1_961570560 = 16069;
constexpr std::int32_t kFix2_053119869 = 16819;
constexpr std::int32_t kFix2_562915447 = 20995;
constexpr std::int32_t kFix3_072711026 = 25172;

constexpr std::int32_t descale(std::int32_t x, int n) {
    return (x + (std::int32_t{1} << (n - 1))) >> n;
}

// One 1-D pass over eight lines at once: line l's sample k is in[k][l], its coefficient k
// goes to out[k][l]. Written lane-wise so the compiler keeps all eight lines in one vector.
template <bool kFirstPass>
inline void dct_pass(const std::int32_t (&in)[8][8], std::int32_t (&out)[8][8]) {
    constexpr int odd_shift = kFirstPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    for (int l = 0; l < 8; ++l) {
        const std::int32_t tmp0 = in[0][l] + in[7][l];
        const std::int32_t tmp7 = in[0][l] - in[7][l];
        const std::int32_t tmp1 = in[1][l] + in[6][l];
        const std::int32_t tmp6 = in[1][l] - in[6][l];
        const std::int32_t tmp2 = in[2][l] + in[5][l];
        const std::int32_t tmp5 = in[2][l] - in[5][l];
        const std::int32_t tmp3 = in[3][l] + in[4][l];
        const std::int32_t tmp4 = in[3][l] - in[4][l];

        const std::int32_t tmp10 = tmp0 + tmp3;
        const std::int32_t tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2;
        const std::int32_t tmp12 = tmp1 - tmp2;
        if constexpr (kFirstPass) {
            out[0][l] = (tmp10 + tmp11) * (1 << kPass1Bits);
            out[4][l] = (tmp10 - tmp11) * (1 << kPass1Bits);
        } else {
            out[0][l] = descale(tmp10 + tmp11, kPass1Bits);
            out[4][l] = descale(tmp10 - tmp11, kPass1Bits);
        }
        const std::int32_t z1 = (tmp12 + tmp13) * kFix0_541196100;
        out[2][l] = descale(z1 + tmp13 * kFix0_765366865, odd_shift);
        out[6][l] = descale(z1 - tmp12 * kFix1_847759065, odd_shift);

        const std::int32_t a1 = (tmp4 + tmp7) * -kFix0_899976223;
        const std::int32_t a2 = (tmp5 + tmp6) * -kFix2_562915447;
        const std::int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * kFix1_175875602;
        const std::int32_t a3 = (tmp4 + tmp6) * -kFix1_961570560 + z5;
        const std::int32_t a4 = (tmp5 + tmp7) * -kFix0_390180644 + z5;
        out[7][l] = descale(tmp4 * kFix0_298631336 + a1 + a3, odd_shift);
        out[5][l] = descale(tmp5 * kFix2_053119869 + a2 + a4, odd_shift);
        out[3][l] = descale(tmp6 * kFix3_072711026 + a2 + a3, odd_shift);
        out[1][l] = descale(tmp7 * kFix1_501321110 + a1 + a4, odd_shift);
    }
}

// Rows first, then columns, on a block in natural order (d[row * 8 + column]), in place.
__attribute__((target_clones("avx2", "default"))) void forward_dct(std::int32_t* d) {
    alignas(32) std::int32_t a[8][8];
    alignas(32) std::int32_t b[8][8];
    // Rows pass: the lanes are the rows, so a[column][row].
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) a[c][r] = d[r * 8 + c];
    dct_pass<true>(a, b);  // b[u][row]
    // Columns pass: the lanes are the columns, so a[row][u].
    for (int u = 0; u < 8; ++u)
        for (int r = 0; r < 8; ++r) a[r][u] = b[u][r];
    dct_pass<false>(a, b);  // b[v][u], natural order
    std::memcpy(d, b, sizeof b);
}

#if defined(__x86_64__)
// 8 x 8 transpose of 32-bit values in registers: the scalar transposes around the two passes
// cost more than the passes themselves.
__attribute__((target("avx2"))) inline void transpose8x8(const std::int32_t* in,
                                                         std::int32_t* out) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(in + i * 8));
    __m256i t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    __m256i u[8];
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + i * 8),
                           _mm256_permute2x128_si256(u[i], u[i + 4], 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + (i + 4) * 8),
                           _mm256_permute2x128_si256(u[i], u[i + 4], 0x31));
    }
}

// The same transform as forward_dct, for processors with AVX2; `d` is 32-byte aligned.
__attribute__((target("avx2"))) void forward_dct_avx2(std::int32_t* d) {
    alignas(32) std::int32_t a[8][8];
    alignas(32) std::int32_t b[8][8];
    transpose8x8(d, &a[0][0]);
    dct_pass<true>(a, b);
    transpose8x8(&b[0][0], &a[0][0]);
    dct_pass<false>(a, b);
    std::memcpy(d, b, sizeof b);
}
#endif

// Divisors (8 times the table entry, since the DCT output is scaled by 8) in zig-zag order with
// their reciprocals: for a dividend below 2^16 and a divisor below 2^11, multiplying by
// ceil(2^32 / d) and dropping 32 bits is exact integer division.
struct Quantiser {
    // Natural order. A reciprocal is below 2^30 (the divisor is at least 8).
    std::array<std::uint32_t, 64> half{};
    std::array<std::uint32_t, 64> reciprocal{};

    void set(const std::array<std::uint8_t, 64>& table) {
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t d = 8u * table[i];
            half[i] = d / 2;
            reciprocal[i] = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + d - 1) / d);
        }
    }
};

// Rounded division, halves away from zero.
VM_INLINE std::int32_t quantise(std::int32_t v, const Quantiser& q, int i) {
    const std::uint32_t mag = static_cast<std::uint32_t>(v < 0 ? -v : v) + q.half[i];
    const auto r = static_cast<std::int32_t>((std::uint64_t{mag} * q.reciprocal[i]) >> 32);
    return v < 0 ? -r : r;
}

struct Component {
    const Quantiser* quant;
    const HuffmanCodes* dc;
    const HuffmanCodes* ac;
};

// The sign of a coefficient is as good as random, so everything that depends on it is done
// with the sign mask instead of a branch.
VM_INLINE int magnitude_bits(std::int32_t v) {
    const std::int32_t sign = v >> 31;
    return std::bit_width(static_cast<std::uint32_t>((v ^ sign) - sign));
}

// Code and magnitude bits of a symbol go out in one write (at most 16 + 11 bits); a negative
// value's magnitude bits are the low n bits of v - 1.
VM_INLINE void put_symbol(BitSink::Cursor& out, const HuffmanCodes& h, int sym, std::int32_t v,
                          int n) {
    const std::uint32_t extra = static_cast<std::uint32_t>(v + (v >> 31)) & ((1u << n) - 1);
    const std::uint32_t e = h.packed[static_cast<std::size_t>(sym)];
    out.put(((e >> 8) << n) | extra, static_cast<int>(e & 0xFF) + n);
}

// Bit k set when coefficient k is not zero.
VM_INLINE std::uint64_t nonzero_mask(const std::int32_t* coef) {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
        const __m128i a =
            _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k + 4)));
        const __m128i b =
            _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k + 8)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k + 12)));
        const __m128i zeros = _mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero);
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(zeros)) ^ 0xFFFFu;
        mask |= std::uint64_t{bits} << k;
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(coef[k] != 0) << k;
    return mask;
#endif
}

VM_INLINE void encode_block(BitSink& sink, const std::int32_t* coef /* zig-zag, quantised */,
                            std::int32_t& pred, const Component& c) {
    BitSink::Cursor out = sink.cursor();
    const std::int32_t diff = coef[0] - pred;
    pred = coef[0];
    const int dn = magnitude_bits(diff);
    put_symbol(out, *c.dc, dn, diff, dn);
    // Walk only the non-zero coefficients; the gaps between them are the zero runs.
    // The table goes in a local so the byte stores of the sink cannot make it be reloaded.
    const std::uint32_t* const ac = c.ac->packed.data();
    std::uint64_t nonzero = nonzero_mask(coef) & ~std::uint64_t{1};
    int last = 0;
    while (nonzero != 0) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        while (run > 15) {
            out.put(ac[0xF0] >> 8, static_cast<int>(ac[0xF0] & 0xFF));
            run -= 16;
        }
        const std::int32_t v = coef[k];
        const int n = magnitude_bits(v);
        const std::uint32_t extra = static_cast<std::uint32_t>(v + (v >> 31)) & ((1u << n) - 1);
        const std::uint32_t e = ac[static_cast<unsigned>(run << 4 | n)];
        out.put(((e >> 8) << n) | extra, static_cast<int>(e & 0xFF) + n);
        last = k;
    }
    if (last != 63) out.put(c.ac->code(0x00), c.ac->length(0x00));
    sink.commit(out);
}

// Fixed-point JFIF conversion with 16 fractional bits; chroma rounds with one half less so
// that full-scale input stays below 256.
constexpr std::int32_t kFixY_R = 19595, kFixY_G = 38470, kFixY_B = 7471;
constexpr std::int32_t kFixCb_R = -11059, kFixCb_G = -21709, kFixCb_B = 32768;
constexpr std::int32_t kFixCr_R = 32768, kFixCr_G = -27439, kFixCr_B = -5329;
constexpr std::int32_t kHalf = 1 << 15;
constexpr std::int32_t kChromaOffset = (128 << 16) + kHalf - 1;

// Level-shifted Y, Cb, Cr samples of the 8 x 8 block at (bx, by), edges replicated.
void load_block(const RgbImage& img, std::uint32_t bx, std::uint32_t by, std::int32_t* y,
                std::int32_t* cb, std::int32_t* cr) {
    const bool inside = bx + 8 <= img.width && by + 8 <= img.height;
    for (std::uint32_t r = 0; r < 8; ++r) {
        const std::uint32_t sy = std::min(by + r, img.height - 1);
        const std::uint8_t* row = img.row(sy);
        std::uint32_t xs[8];
        for (std::uint32_t c = 0; c < 8; ++c)
            xs[c] = inside ? bx + c : std::min(bx + c, img.width - 1);
        for (std::uint32_t c = 0; c < 8; ++c) {
            const std::uint8_t* px = row + std::size_t{xs[c]} * 3;
            const std::int32_t R = px[0], G = px[1], B = px[2];
            const int i = static_cast<int>(r * 8 + c);
            y[i] = ((kFixY_R * R + kFixY_G * G + kFixY_B * B + kHalf) >> 16) - 128;
            cb[i] = ((kFixCb_R * R + kFixCb_G * G + kFixCb_B * B + kChromaOffset) >> 16) - 128;
            cr[i] = ((kFixCr_R * R + kFixCr_G * G + kFixCr_B * B + kChromaOffset) >> 16) - 128;
        }
    }
}

#if defined(__x86_64__)
// True when the 8 x 8 samples at `src` (rows `stride` apart) all equal the first.
__attribute__((target("avx2"))) inline bool uniform_rows_avx2(const std::int32_t* src,
                                                              std::size_t stride) {
    const __m256i first = _mm256_set1_epi32(src[0]);
    __m256i diff = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
        const __m256i row = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(src + static_cast<std::size_t>(r) * stride));
        diff = _mm256_or_si256(diff, _mm256_xor_si256(row, first));
    }
    return _mm256_testz_si256(diff, diff) != 0;
}
#endif

// One MCU row converted to Y, Cb, Cr planes (level-shifted), padded to whole blocks by
// repeating the last column and row, so blocks are read as plain 8-sample runs.
struct McuRowPlanes {
    std::size_t stride = 0;
    std::vector<std::int32_t> plane[3];
    std::vector<std::int32_t> rgb;  // one row split into R, G and B

    explicit McuRowPlanes(std::uint32_t mcu_cols)
        : stride(std::size_t{mcu_cols} * 8), rgb(stride * 3) {
        for (auto& p : plane) p.resize(stride * 8);
    }

    void convert(const RgbImage& img, std::uint32_t my) {
        for (std::uint32_t r = 0; r < 8; ++r) {
            const std::uint32_t sy = std::min(my * 8 + r, img.height - 1);
            convert_row(img.row(sy), img.width, plane[0].data() + r * stride,
                        plane[1].data() + r * stride, plane[2].data() + r * stride, stride, rgb);
        }
    }

    // Split into planes first so the arithmetic runs over contiguous samples in vectors.
    __attribute__((target_clones("avx2", "default"))) static void convert_row(
        const std::uint8_t* __restrict row, std::size_t w, std::int32_t* __restrict y,
        std::int32_t* __restrict cb, std::int32_t* __restrict cr, std::size_t stride,
        std::vector<std::int32_t>& rgb) {
        std::int32_t* __restrict R = rgb.data();
        std::int32_t* __restrict G = R + stride;
        std::int32_t* __restrict B = G + stride;
        for (std::size_t x = 0; x < w; ++x) {
            R[x] = row[x * 3];
            G[x] = row[x * 3 + 1];
            B[x] = row[x * 3 + 2];
        }
        for (std::size_t x = 0; x < w; ++x) {
            y[x] = ((kFixY_R * R[x] + kFixY_G * G[x] + kFixY_B * B[x] + kHalf) >> 16) - 128;
            cb[x] =
                ((kFixCb_R * R[x] + kFixCb_G * G[x] + kFixCb_B * B[x] + kChromaOffset) >> 16) - 128;
            cr[x] =
                ((kFixCr_R * R[x] + kFixCr_G * G[x] + kFixCr_B * B[x] + kChromaOffset) >> 16) - 128;
        }
        for (std::size_t x = w; x < stride; ++x) {
            y[x] = y[w - 1];
            cb[x] = cb[w - 1];
            cr[x] = cr[w - 1];
        }
    }

    // True when all 64 samples of the block are equal, that sample in `sample`.
    template <bool kAvx2 = false>
    VM_INLINE bool uniform(int component, std::uint32_t mx, std::int32_t& sample) const {
        const std::int32_t* src = plane[component].data() + std::size_t{mx} * 8;
        sample = src[0];
#if defined(__x86_64__)
        if constexpr (kAvx2) return uniform_rows_avx2(src, stride);
#endif
        std::int32_t diff = 0;
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 8; ++i)
                diff |= src[r * stride + static_cast<std::size_t>(i)] ^ sample;
        return diff == 0;
    }

    void block(int component, std::uint32_t mx, std::int32_t* out) const {
        const std::int32_t* src = plane[component].data() + std::size_t{mx} * 8;
        for (int r = 0; r < 8; ++r)
            std::memcpy(out + r * 8, src + r * stride, 8 * sizeof(std::int32_t));
    }
};

__attribute__((target_clones("avx2", "default"))) void quantise_natural(std::int32_t* __restrict d,
                                                                        const Quantiser& q) {
    for (int i = 0; i < 64; ++i) d[i] = quantise(d[i], q, i);
}

#if defined(__x86_64__)
// quantise() on eight coefficients at a time: the high halves of the 32 x 32-bit products come
// from the even and the odd lanes separately.
__attribute__((target("avx2"))) inline void quantise_natural_avx2(std::int32_t* d,
                                                                  const Quantiser& q) {
    for (int i = 0; i < 64; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i sign = _mm256_srai_epi32(v, 31);
        const __m256i mag = _mm256_add_epi32(
            _mm256_abs_epi32(v),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.half.data() + i)));
        const __m256i rec =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.reciprocal.data() + i));
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(mag, rec), 32);
        const __m256i odd =
            _mm256_mul_epu32(_mm256_srli_epi64(mag, 32), _mm256_srli_epi64(rec, 32));
        const __m256i r = _mm256_blend_epi32(even, odd, 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            _mm256_sub_epi32(_mm256_xor_si256(r, sign), sign));
    }
}
#endif

template <bool kAvx2 = false>
VM_INLINE void quantise_block(std::int32_t* natural, const Quantiser& q, std::int32_t* zigzag) {
#if defined(__x86_64__)
    if constexpr (kAvx2) {
        forward_dct_avx2(natural);
        quantise_natural_avx2(natural, q);
    } else {
        forward_dct(natural);
        quantise_natural(natural, q);
    }
#else
    forward_dct(natural);
    quantise_natural(natural, q);
#endif
    for (int k = 0; k < 64; ++k) zigzag[k] = natural[kZigzag[k]];
}

// A flat block transforms to a DC of exactly 64 times its sample and no AC at all; screenshots
// are mostly such blocks, so they skip the transform and the AC scan.
VM_INLINE void encode_flat_block(BitSink& sink, std::int32_t sample, std::int32_t& pred,
                                 const Component& c) {
    BitSink::Cursor out = sink.cursor();
    const std::int32_t dc = quantise(64 * sample, *c.quant, 0);
    const std::int32_t diff = dc - pred;
    pred = dc;
    const int dn = magnitude_bits(diff);
    put_symbol(out, *c.dc, dn, diff, dn);
    out.put(c.ac->code(0x00), c.ac->length(0x00));
    sink.commit(out);
}

using McuRowCoder = void (*)(const McuRowPlanes&, std::uint32_t, const Component (&)[3],
                             std::int32_t (&)[3], BitSink&);

template <bool kAvx2>
VM_INLINE void code_mcu_row_body(const McuRowPlanes& planes, std::uint32_t mcu_cols,
                                 const Component (&comps)[3], std::int32_t (&pred)[3],
                                 BitSink& sink) {
    alignas(64) std::int32_t block[64];
    alignas(64) std::int32_t zz[64];
    for (std::uint32_t mx = 0; mx < mcu_cols; ++mx) {
        for (int c = 0; c < 3; ++c) {
            std::int32_t sample = 0;
            if (planes.template uniform<kAvx2>(c, mx, sample)) {
                encode_flat_block(sink, sample, pred[c], comps[c]);
            } else {
                planes.block(c, mx, block);
                quantise_block<kAvx2>(block, *comps[c].quant, zz);
                encode_block(sink, zz, pred[c], comps[c]);
            }
        }
    }
}

// The symbol coding is mostly shifts and bit scans, which take one instruction each where the
// processor has the newer bit-manipulation set; the arithmetic and so the output are the same.
__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))) void code_mcu_row_v3(
    const McuRowPlanes& planes, std::uint32_t mcu_cols, const Component (&comps)[3],
    std::int32_t (&pred)[3], BitSink& sink) {
    code_mcu_row_body<true>(planes, mcu_cols, comps, pred, sink);
}

void code_mcu_row_base(const McuRowPlanes& planes, std::uint32_t mcu_cols,
                       const Component (&comps)[3], std::int32_t (&pred)[3], BitSink& sink) {
    code_mcu_row_body<false>(planes, mcu_cols, comps, pred, sink);
}

McuRowCoder mcu_row_coder() {
    static const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt") &&
                           __builtin_cpu_supports("popcnt");
    return v3 ? &code_mcu_row_v3 : &code_mcu_row_base;
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_marker(std::vector<std::uint8_t>& out, std::uint8_t m) {
    out.push_back(0xFF);
    out.push_back(m);
}

void put_dht(std::vector<std::uint8_t>& out, int cls, int id, const HuffmanSpec& spec) {
    put_marker(out, 0xC4);
    put16(out, static_cast<std::uint32_t>(2 + 1 + 16 + spec.values.size()));
    out.push_back(static_cast<std::uint8_t>(cls << 4 | id));
    out.insert(out.end(), spec.bits.begin(), spec.bits.end());
    out.insert(out.end(), spec.values.begin(), spec.values.end());
}

constexpr std::uint32_t kMcuRowsPerStrip = 8;

struct StripResult {
    std::optional<BitSink> bits;
};

#undef VM_INLINE

}  // namespace

int jpeg_quality_from_fraction(double quality) {
    const double clamped = quality > 1.0 ? 1.0 : (quality > 0.0 ? quality : 0.0);
    return std::clamp(round_to<int>(clamped * 100.0), 1, 100);
}

std::array<std::uint8_t, 64> jpeg_quant_table(int table, int quality) {
    const int q = std::clamp(quality, 1, 100);
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    const auto& base = table == 0 ? kLumaQuant : kChromaQuant;
    std::array<std::uint8_t, 64> out{};
    for (int i = 0; i < 64; ++i) {
        const long v = (static_cast<long>(base[i]) * scale + 50) / 100;
        out[i] = static_cast<std::uint8_t>(std::clamp<long>(v, 1, 255));
    }
    return out;
}

namespace {

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_with(const RgbImage& image,
                                                                       int quality, bool portable) {
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    if (w < 1 || h < 1 || w > kMaxJpegSide || h > kMaxJpegSide) {
        return std::unexpected("Format error encoding Jpeg:\nInvalid image size (" +
                               std::to_string(w) + " x " + std::to_string(h) +
                               ") to encode as JPEG: width and height must be >= 1 and <= 65535");
    }
    const int q = std::clamp(quality, 1, 100);
    const auto luma_table = jpeg_quant_table(0, q);
    const auto chroma_table = jpeg_quant_table(1, q);
    Quantiser luma_q, chroma_q;
    luma_q.set(luma_table);
    chroma_q.set(chroma_table);
    static const HuffmanCodes dc_luma = build_codes(kDcLuma);
    static const HuffmanCodes ac_luma = build_codes(kAcLuma);
    static const HuffmanCodes dc_chroma = build_codes(kDcChroma);
    static const HuffmanCodes ac_chroma = build_codes(kAcChroma);
    const Component comps[3] = {{&luma_q, &dc_luma, &ac_luma},
                                {&chroma_q, &dc_chroma, &ac_chroma},
                                {&chroma_q, &dc_chroma, &ac_chroma}};

    const std::uint32_t mcu_cols = (w + 7) / 8;
    const std::uint32_t mcu_rows = (h + 7) / 8;
    const std::uint32_t strips = (mcu_rows + kMcuRowsPerStrip - 1) / kMcuRowsPerStrip;
    std::vector<StripResult> results(strips);

    // Strips of MCU rows are coded independently into their own sinks; only the DC predictors
    // carry over from the strip above, and a DC value is the exact sum of its block's samples,
    // so recomputing the last block before the strip is enough.
    parallel_chunks(strips, 1, [&](std::size_t s0, std::size_t s1) {
        alignas(64) std::int32_t blocks[3][64];
        alignas(64) std::int32_t zz[64];
        McuRowPlanes planes(mcu_cols);
        const auto code_mcu_row = portable ? &code_mcu_row_base : mcu_row_coder();
        for (std::size_t s = s0; s < s1; ++s) {
            const std::uint32_t row0 = static_cast<std::uint32_t>(s) * kMcuRowsPerStrip;
            const std::uint32_t row1 = std::min(mcu_rows, row0 + kMcuRowsPerStrip);
            std::int32_t pred[3] = {0, 0, 0};
            if (row0 > 0) {
                load_block(image, (mcu_cols - 1) * 8, (row0 - 1) * 8, blocks[0], blocks[1],
                           blocks[2]);
                for (int c = 0; c < 3; ++c) {
                    quantise_block(blocks[c], *comps[c].quant, zz);
                    pred[c] = zz[0];
                }
            }
            // Screenshots code to a few bytes a block; the sink doubles when that is not enough.
            BitSink& sink = results[s].bits.emplace(std::size_t{row1 - row0} * mcu_cols * 3 * 8);
            for (std::uint32_t my = row0; my < row1; ++my) {
                planes.convert(image, my);
                code_mcu_row(planes, mcu_cols, comps, pred, sink);
            }
            sink.finish();
        }
    });

    std::size_t payload = 0;
    for (const auto& r : results) payload += r.bits ? r.bits->size() + 1 : 0;
    std::vector<std::uint8_t> out;
    out.reserve(2 * payload + 1024);  // room for stuffing every byte

    put_marker(out, 0xD8);  // SOI
    put_marker(out, 0xE0);  // APP0 JFIF 1.02, no density units, 1:1, no thumbnail
    put16(out, 16);
    for (char ch : {'J', 'F', 'I', 'F', '\0'}) out.push_back(static_cast<std::uint8_t>(ch));
    out.push_back(1);
    out.push_back(2);
    out.push_back(0);
    put16(out, 1);
    put16(out, 1);
    out.push_back(0);
    out.push_back(0);

    put_marker(out, 0xC0);  // SOF0
    put16(out, 8 + 3 * 3);
    out.push_back(8);
    put16(out, h);
    put16(out, w);
    out.push_back(3);
    for (std::uint8_t id = 1; id <= 3; ++id) {
        out.push_back(id);
        out.push_back(0x11);
        out.push_back(id == 1 ? 0 : 1);
    }

    for (int t = 0; t < 2; ++t) {
        const auto& table = t == 0 ? luma_table : chroma_table;
        put_marker(out, 0xDB);
        put16(out, 2 + 1 + 64);
        out.push_back(static_cast<std::uint8_t>(t));
        for (int k = 0; k < 64; ++k) out.push_back(table[kZigzag[k]]);
    }

    put_dht(out, 0, 0, kDcLuma);
    put_dht(out, 1, 0, kAcLuma);
    put_dht(out, 0, 1, kDcChroma);
    put_dht(out, 1, 1, kAcChroma);

    put_marker(out, 0xDA);  // SOS
    put16(out, 6 + 2 * 3);
    out.push_back(3);
    for (std::uint8_t id = 1; id <= 3; ++id) {
        out.push_back(id);
        out.push_back(id == 1 ? 0x00 : 0x11);
    }
    out.push_back(0);
    out.push_back(63);
    out.push_back(0);

    StuffingWriter writer(out);
    for (const auto& r : results) {
        if (!r.bits) continue;
        writer.put_bytes(r.bits->data(), r.bits->size());
        if (r.bits->tail_bits() > 0) writer.put(r.bits->tail(), r.bits->tail_bits());
    }
    writer.flush();
    put_marker(out, 0xD9);  // EOI
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage& image,
                                                                  int quality) {
    return encode_jpeg_with(image, quality, false);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_portable(const RgbImage& image,
                                                                           int quality) {
    return encode_jpeg_with(image, quality, true);
}

}  // namespace veilmark

#include "runtime/ops/conv_direct.h"

#include <algorithm>
#include <cstring>

#include "runtime/ops/gemm.h"

namespace veilmark::rt::ops {

namespace detail {

void stage_phases_generic(const float* row, std::size_t in_w, std::ptrdiff_t first,
                          std::size_t stride, std::size_t len, float* const* phases) {
    const auto w = static_cast<std::ptrdiff_t>(in_w), s = static_cast<std::ptrdiff_t>(stride);
    for (std::ptrdiff_t q = 0; q < s; ++q) {
        float* dst = phases[q];
        const std::ptrdiff_t start = first + q;  // input column of index 0
        if (s == 1) {
            // Zeros, the stretch inside the row, zeros.
            const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(len);
            const std::ptrdiff_t lo = std::clamp<std::ptrdiff_t>(-start, 0, n);
            const std::ptrdiff_t hi = std::clamp<std::ptrdiff_t>(w - start, lo, n);
            std::fill(dst, dst + lo, 0.0f);
            if (hi > lo) std::memcpy(dst + lo, row + start + lo, (hi - lo) * sizeof(float));
            std::fill(dst + hi, dst + n, 0.0f);
            continue;
        }
        for (std::size_t j = 0; j < len; ++j) {
            const std::ptrdiff_t c = start + static_cast<std::ptrdiff_t>(j) * s;
            dst[j] = c >= 0 && c < w ? row[c] : 0.0f;
        }
    }
}

void direct_row_generic(const DirectRows& in, const DirectWeights& w, const float* bias,
                        float* const* out, std::size_t out_c, std::size_t n, bool relu) {
    constexpr std::size_t kB = kDirectOcBlock, kX = 8;
    for (std::size_t x0 = 0; x0 < n; x0 += kX) {
        const std::size_t nx = std::min(kX, n - x0);
        for (std::size_t b = 0; b < w.blocks; ++b) {
            const float* wb = w.data.data() + b * w.taps * kB;
            const std::size_t oc0 = b * kB, noc = std::min(kB, out_c - oc0);
            float acc[kB][kX];
            for (std::size_t o = 0; o < kB; ++o)
                std::fill_n(acc[o], kX, bias && o < noc ? bias[oc0 + o] : 0.0f);
            for (std::size_t i = 0; i < in.count; ++i) {
                const float* wt = wb + in.weight_rows[i] * in.k_w * kB;
                for (std::size_t kx = 0; kx < in.k_w; ++kx, wt += kB) {
                    const float* src = in.rows[i] + in.offsets[kx] + x0;
                    for (std::size_t o = 0; o < kB; ++o)
                        for (std::size_t j = 0; j < kX; ++j) acc[o][j] += wt[o] * src[j];
                }
            }
            for (std::size_t o = 0; o < noc; ++o)
                for (std::size_t j = 0; j < nx; ++j) {
                    const float v = acc[o][j];
                    out[oc0 + o][x0 + j] = relu ? (v > 0.0f ? v : 0.0f) : v;
                }
        }
    }
}

}  // namespace detail

DirectWeights pack_direct_weights(const float* w, const Conv2dParams& p) {
    DirectWeights d;
    d.taps = p.in_c * p.k_h * p.k_w;
    d.blocks = (p.out_c + kDirectOcBlock - 1) / kDirectOcBlock;
    d.data.assign(d.blocks * d.taps * kDirectOcBlock, 0.0f);
    for (std::size_t oc = 0; oc < p.out_c; ++oc)
        for (std::size_t t = 0; t < d.taps; ++t)
            d.data[(oc / kDirectOcBlock * d.taps + t) * kDirectOcBlock + oc % kDirectOcBlock] =
                w[oc * d.taps + t];
    return d;
}

bool direct_conv_suits(const Conv2dParams& p) {
    if (p.groups != 1 || p.out_c == 0) return false;
    const bool pointwise = p.k_h == 1 && p.k_w == 1 && p.stride_h == 1 && p.stride_w == 1;
    if (pointwise) return false;
    // Unfolding copies every input value once per tap; the product then reuses each copy for
    // every output channel. With few channels the copy costs as much as the arithmetic.
    if (p.out_c <= 16 || p.in_c * p.k_h * p.k_w <= 32) return true;
    // Against the product's 6 x 16 tile of 8-wide vectors this kernel's 4 x 24 block loads less
    // per multiply and needs no unfolded copy, so it wins on wide layers too. Where the product
    // has 16-wide vectors it keeps the wide layers: this kernel has no such variant.
    return selected_gemm_kernel() == GemmKernel::Avx2;
}

void conv2d_direct_rect(const float* x, const DirectWeights& w, const float* bias,
                        const Conv2dParams& p, const OutputRect& r, const Activation& act) {
    if (r.r0 >= r.r1 || r.c0 >= r.c1) return;
    const bool avx2 =
        gemm_kernel_available(GemmKernel::Avx2) && selected_gemm_kernel() != GemmKernel::Generic;
    const detail::DirectRowKernel row_kernel =
        avx2 ? detail::direct_row_avx2 : detail::direct_row_generic;
    const auto stage = avx2 ? detail::stage_phases_avx2 : detail::stage_phases_generic;
    const std::size_t s = p.stride_w, shift = (p.k_w - 1) * p.dil_w / s;
    // Staged input rows are kept in a ring per input channel, slot iy % ring: the rows one
    // output row reads are `span` consecutive ones, so they never share a slot, and the next
    // output row finds those it shares with this one already staged.
    const std::size_t span = (p.k_h - 1) * p.dil_h + 1, ring = span;
    const std::size_t slots = p.in_c * ring * s;
    // Columns per stretch: long stretches spread the cost of listing rows and staging over more
    // columns, but the staged copies and the weights, which every step reads through, should
    // stay in the second-level cache together (448 KiB of them was the fastest measured).
    const std::size_t weight_floats = w.blocks * w.taps * kDirectOcBlock;
    const std::size_t kStagedFloats =
        std::clamp<std::size_t>(114688 > weight_floats ? 114688 - weight_floats : 0, 8192, 65536);
    const std::size_t room = kStagedFloats / slots;
    const std::size_t chunk = std::clamp<std::size_t>(
        room > shift + detail::kDirectOverhang ? (room - shift - detail::kDirectOverhang) / 24 * 24
                                               : 0,
        24, 1032);
    const std::size_t len = chunk + shift + detail::kDirectOverhang;
    thread_local std::vector<float> staged;
    thread_local std::vector<const float*> rows;
    thread_local std::vector<std::size_t> weight_rows;
    thread_local std::vector<float*> outs;
    thread_local std::vector<std::ptrdiff_t> tags;
    if (staged.size() < slots * len) staged.resize(slots * len);
    outs.resize(p.out_c);
    rows.resize(p.in_c * p.k_h);
    weight_rows.resize(p.in_c * p.k_h);
    // Where kernel column kx starts in a row's staged phases: phase off % s, shifted off / s.
    std::size_t offsets[16];
    std::vector<std::size_t> wide_offsets;
    std::size_t* off = offsets;
    if (p.k_w > 16) {
        wide_offsets.resize(p.k_w);
        off = wide_offsets.data();
    }
    for (std::size_t kx = 0; kx < p.k_w; ++kx) off[kx] = kx * p.dil_w % s * len + kx * p.dil_w / s;
    detail::DirectRows in{rows.data(), weight_rows.data(), 0, off, p.k_w};
    const bool relu = act.kind == ActKind::Relu;
    const auto pl = static_cast<std::ptrdiff_t>(p.pad_left);
    float* phases[8];
    std::vector<float*> wide_phases;
    float** ph = phases;
    if (s > 8) {
        wide_phases.resize(s);
        ph = wide_phases.data();
    }

    // Copies rather than reads in place: rows of different channels often lie a multiple of
    // 4 KiB apart and would evict each other from the cache.
    for (std::size_t cx = r.c0; cx < r.c1; cx += chunk) {
        const std::size_t n = std::min(chunk, r.c1 - cx);
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(cx * s) - pl;
        tags.assign(p.in_c * ring, -1);
        for (std::size_t oy = r.r0; oy < r.r1; ++oy) {
            in.count = 0;
            for (std::size_t ic = 0; ic < p.in_c; ++ic)
                for (std::size_t ky = 0; ky < p.k_h; ++ky) {
                    const std::ptrdiff_t iy =
                        static_cast<std::ptrdiff_t>(oy * p.stride_h + ky * p.dil_h) -
                        static_cast<std::ptrdiff_t>(p.pad_top);
                    // A row of the padding adds nothing: it is left out.
                    if (iy < 0 || iy >= static_cast<std::ptrdiff_t>(p.in_h)) continue;
                    const std::size_t slot = ic * ring + static_cast<std::size_t>(iy) % ring;
                    float* base = staged.data() + slot * s * len;
                    if (tags[slot] != iy) {
                        for (std::size_t q = 0; q < s; ++q) ph[q] = base + q * len;
                        stage(x + (ic * p.in_h + static_cast<std::size_t>(iy)) * p.in_w, p.in_w,
                              first, s, n + shift + detail::kDirectOverhang, ph);
                        tags[slot] = iy;
                    }
                    rows[in.count] = base;
                    weight_rows[in.count++] = ic * p.k_h + ky;
                }
            for (std::size_t oc = 0; oc < p.out_c; ++oc)
                outs[oc] = r.dst + oc * r.channel_step + (oy - r.r0) * r.row_step + (cx - r.c0);
            row_kernel(in, w, bias, outs.data(), p.out_c, n, relu);
            if (act.kind != ActKind::None && !relu)
                for (std::size_t oc = 0; oc < p.out_c; ++oc) activate_span(outs[oc], n, 0.0f, act);
        }
    }
}

}  // namespace veilmark::rt::ops

/*
 * Computes a rectangle of a convolution's output by transforming small input blocks, multiplying
 * matrices over the channels and transforming the products back. The weights are transformed and
 * packed once, beforehand, and the kernel they were packed for also decides the panel layout and
 * whether the vector or the plain transforms run. The rectangle is then walked two output rows at
 * a time and, along those, in steps of many blocks. Each step splits the input rows into even and
 * odd columns, fills the panels, runs one product per position and writes the pixels. Scratch
 * buffers are kept per thread, so threads can compute different rectangles at once.
 */
#include "runtime/ops/conv_winograd.h"

#include <algorithm>
#include <vector>

#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {

namespace detail {

// Entry t + 1 is read for t up to 7, so each of the eight row pointers needs 9 readable values.
void winograd_input8_generic(const float* const* rows, float* dst, std::size_t step) {
    for (std::size_t t = 0; t < 8; ++t) {
        float d[4][4];
        for (std::size_t i = 0; i < 4; ++i) {
            // Block 3 covers columns 6 to 9, which are even[3], odd[3], even[4] and odd[4].
            // Neighbouring blocks overlap by two columns.
            d[i][0] = rows[2 * i][t];
            d[i][1] = rows[2 * i + 1][t];
            d[i][2] = rows[2 * i][t + 1];
            d[i][3] = rows[2 * i + 1][t + 1];
        }
        // B^T d: combinations of rows, then the same of columns.
        float e[4][4];
        for (std::size_t c = 0; c < 4; ++c) {
            // In one dimension, data 1 2 3 4 becomes -2 5 1 -2. Weights 1 1 1 become 1 1.5 0.5 1,
            // the products are -2 7.5 0.5 -2, and the output transform gives 6 and 9, the two
            // sliding sums.
            e[0][c] = d[0][c] - d[2][c];
            e[1][c] = d[1][c] + d[2][c];
            e[2][c] = d[2][c] - d[1][c];
            e[3][c] = d[1][c] - d[3][c];
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // Positions lie `step` apart, so each one gathers into its own matrix for its own
            // product.
            dst[(4 * i + 0) * step + t] = e[i][0] - e[i][2];
            dst[(4 * i + 1) * step + t] = e[i][1] + e[i][2];
            dst[(4 * i + 2) * step + t] = e[i][2] - e[i][1];
            dst[(4 * i + 3) * step + t] = e[i][1] - e[i][3];
        }
    }
}

void winograd_output8_generic(const float* m, std::size_t step, float bias, bool relu, float* row0,
                              float* row1, std::size_t cols) {
    // Stops at the last block with a wanted column: cols = 5 runs blocks 0 to 2, and block 2
    // stores only column 4.
    for (std::size_t t = 0; t < 8 && 2 * t < cols; ++t) {
        float r[2][4];
        for (std::size_t c = 0; c < 4; ++c) {
            const float m0 = m[c * step + t], m1 = m[(4 + c) * step + t],
                        m2 = m[(8 + c) * step + t], m3 = m[(12 + c) * step + t];
            r[0][c] = m0 + m1 + m2;
            r[1][c] = m1 - m2 - m3;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            float* row = i == 0 ? row0 : row1;
            // Either row may be null, when it lies outside the rectangle being computed.
            if (!row) continue;
            const float y[2] = {r[i][0] + r[i][1] + r[i][2] + bias,
                                r[i][1] - r[i][2] - r[i][3] + bias};
            for (std::size_t j = 0; j < 2 && 2 * t + j < cols; ++j)
                row[2 * t + j] = relu ? (y[j] > 0.0f ? y[j] : 0.0f) : y[j];
        }
    }
}

}  // namespace detail

bool winograd_suits(const Conv2dParams& p) {
    // The transforms are built for exactly this shape of kernel, so these conditions are needed
    // for correct results; the channel limits below only concern speed.
    const bool shape = p.groups == 1 && p.k_h == 3 && p.k_w == 3 && p.stride_h == 1 &&
                       p.stride_w == 1 && p.dil_h == 1 && p.dil_w == 1;
    // Measured on one thread against the direct kernel: 0.6-0.9 of its time from 48 input and
    // 16 output channels up, no gain with 16 input channels or 32 in and 16 out.
    return shape && p.in_c >= 32 && p.out_c >= 16 && p.in_c * p.out_c > 512;
}

WinogradWeights pack_winograd_weights(const float* w, const Conv2dParams& p, ThreadPool* pool) {
    const std::size_t oc_n = p.out_c, ic_n = p.in_c;
    // Sixteen [out_c x in_c] matrices one after another, so that each can be packed as an ordinary
    // dense matrix.
    std::vector<float> u(kWinogradPositions * oc_n * ic_n);
    for (std::size_t oc = 0; oc < oc_n; ++oc)
        for (std::size_t ic = 0; ic < ic_n; ++ic) {
            // The weights are read as out_c by in_c kernels of 9 values each, row by row.
            const float* g = w + (oc * ic_n + ic) * 9;
            // G g, then (G g) G^T: G = [1 0 0; 1/2 1/2 1/2; 1/2 -1/2 1/2; 0 0 1].
            float gg[4][3];
            for (std::size_t c = 0; c < 3; ++c) {
                gg[0][c] = g[c];
                gg[1][c] = 0.5f * (g[c] + g[3 + c] + g[6 + c]);
                gg[2][c] = 0.5f * (g[c] - g[3 + c] + g[6 + c]);
                gg[3][c] = g[6 + c];
            }
            for (std::size_t r = 0; r < 4; ++r) {
                const float v[4] = {gg[r][0], 0.5f * (gg[r][0] + gg[r][1] + gg[r][2]),
                                    0.5f * (gg[r][0] - gg[r][1] + gg[r][2]), gg[r][2]};
                // Entry (r, c) of the transformed kernel goes to matrix 4 * r + c, the same
                // numbering the input transform uses. If the two differed, the products would pair
                // the wrong positions.
                for (std::size_t c = 0; c < 4; ++c) u[((4 * r + c) * oc_n + oc) * ic_n + ic] = v[c];
            }
        }
    WinogradWeights out;
    for (std::size_t k = 0; k < kWinogradPositions; ++k)
        out.u[k] = pack_lhs(oc_n, ic_n, MatrixRef{u.data() + k * oc_n * ic_n, ic_n, false}, pool);
    return out;
}

// r.dst is the rectangle's top left pixel in channel 0; rows are row_step apart and channels
// channel_step. Pixels outside the rectangle are not written, so neighbouring rectangles may be
// computed at the same time. `w` must have been packed from weights with the same channel counts
// as `p`.
void conv2d_winograd_rect(const float* x, const WinogradWeights& w, const float* bias,
                          const Conv2dParams& p, const OutputRect& r, const Activation& act) {
    if (r.r0 >= r.r1 || r.c0 >= r.c1) return;
    // Weights packed for the Generic kernel keep the plain transforms even where AVX2 is present,
    // so all three stages and the products follow one choice.
    const bool avx2 =
        w.u[0].kernel != GemmKernel::Generic && gemm_kernel_available(GemmKernel::Avx2);
    const auto input8 = avx2 ? detail::winograd_input8_avx2 : detail::winograd_input8_generic;
    const auto output8 = avx2 ? detail::winograd_output8_avx2 : detail::winograd_output8_generic;
    const auto stage = avx2 ? detail::stage_phases_avx2 : detail::stage_phases_generic;
    const std::size_t ic_n = p.in_c, oc_n = p.out_c;
    // Blocks start at even rows and columns of the whole output whatever the rectangle, so a
    // value comes out the same to the bit however the output is divided.
    const std::size_t y0 = r.r0 & ~std::size_t{1}, x0 = r.c0 & ~std::size_t{1};
    const std::size_t nr = rhs_panels(w.u[0], 1).nr;
    const std::size_t tiles_w = (r.c1 - x0 + 1) / 2;
    // Blocks per step: the products reuse each packed weight for every block of the step, so
    // steps are long; the step's transformed input and products (2 MiB at most) still leave
    // room for every thread's in the last-level cache.
    const std::size_t fit = 524288 / (kWinogradPositions * (ic_n + oc_n)) / nr * nr;
    // At least one panel, and no more than the row needs rounded up to whole panels. The
    // transforms write eight blocks side by side within a panel, so nr has to be a multiple of 8.
    const std::size_t step_tiles = std::min(std::max(fit, nr), (tiles_w + nr - 1) / nr * nr);
    const RhsPanels L = rhs_panels(w.u[0], step_tiles);
    // The transform reads one entry past its last block, so each staged row must be longer than
    // the number of blocks.
    const std::size_t len = step_tiles + 8;
    // The buffers only grow and are reused by later calls on the same thread, so old contents
    // remain and each step must fill what it reads. `zeros` is the exception: it is never written
    // after it is filled.
    thread_local std::vector<float> v, m, staged, zeros;
    if (v.size() < kWinogradPositions * L.size()) v.resize(kWinogradPositions * L.size());
    if (m.size() < kWinogradPositions * oc_n * step_tiles)
        m.resize(kWinogradPositions * oc_n * step_tiles);
    if (staged.size() < 8 * len) staged.resize(8 * len);
    if (zeros.size() < len) zeros.assign(len, 0.0f);
    const bool relu = act.kind == ActKind::Relu;
    const auto pt = static_cast<std::ptrdiff_t>(p.pad_top);
    const auto pl = static_cast<std::ptrdiff_t>(p.pad_left);

    for (std::size_t oy = y0; oy < r.r1; oy += 2) {
        // The block's two output rows, where they lie inside the rectangle.
        float* rows_out[2] = {nullptr, nullptr};
        for (std::size_t i = 0; i < 2; ++i)
            if (oy + i >= r.r0 && oy + i < r.r1) rows_out[i] = r.dst + (oy + i - r.r0) * r.row_step;
        for (std::size_t tx0 = 0; tx0 < tiles_w; tx0 += step_tiles) {
            const std::size_t ox0 = x0 + 2 * tx0;
            // Input column where the step's first block starts; it is negative inside the left
            // padding, hence the signed type. Output column 0 with a padding of 1 starts at -1.
            const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(ox0) - pl;
            for (std::size_t ic = 0; ic < ic_n; ++ic) {
                // Even and odd columns of the 4 input rows the blocks read; rows outside the
                // image read zeros.
                const float* phase[8];
                // Two output rows under a kernel of height 3 need input rows oy - pt to oy - pt +
                // 3.
                for (std::size_t i = 0; i < 4; ++i) {
                    const std::ptrdiff_t iy = static_cast<std::ptrdiff_t>(oy + i) - pt;
                    if (iy < 0 || iy >= static_cast<std::ptrdiff_t>(p.in_h)) {
                        phase[2 * i] = phase[2 * i + 1] = zeros.data();
                        continue;
                    }
                    float* q[2] = {staged.data() + 2 * i * len, staged.data() + (2 * i + 1) * len};
                    stage(x + (ic * p.in_h + static_cast<std::size_t>(iy)) * p.in_w, p.in_w, first,
                          2, len, q);
                    phase[2 * i] = q[0];
                    phase[2 * i + 1] = q[1];
                }
                for (std::size_t t = 0; t < step_tiles; t += 8) {
                    const float* rows[8];
                    for (std::size_t k = 0; k < 8; ++k) rows[k] = phase[k] + t;
                    // Channel ic is a row of the right-hand matrix and block t a column: t / nr
                    // picks the panel and t % nr the place within it. The 16 positions are
                    // L.size() apart, one packed matrix each.
                    input8(rows,
                           v.data() + L.row_offset(ic) + t / L.nr * L.panel_step(ic) + t % L.nr,
                           L.size());
                }
            }
            for (std::size_t k = 0; k < kWinogradPositions; ++k)
                gemm_prepacked(w.u[k], step_tiles, v.data() + k * L.size(),
                               m.data() + k * oc_n * step_tiles, step_tiles, false);
            const std::size_t valid = std::min(step_tiles, tiles_w - tx0);
            for (std::size_t oc = 0; oc < oc_n; ++oc) {
                const float b = bias ? bias[oc] : 0.0f;
                for (std::size_t t = 0; t < valid; t += 8) {
                    // Columns [gx, gx + 16) of the output; those outside the rectangle go to a
                    // scratch row and are dropped.
                    const std::size_t gx = ox0 + 2 * t;
                    // With c0 = 3 the blocks start at column 2, so lo = 3 and the first scratch
                    // column is dropped.
                    const std::size_t lo = std::max(gx, r.c0), hi = std::min(gx + 16, r.c1);
                    float* out[2];
                    float spare[2][16];
                    const bool whole = lo == gx && hi == gx + 16;
                    for (std::size_t i = 0; i < 2; ++i)
                        out[i] = !rows_out[i] ? nullptr
                                 : whole      ? rows_out[i] + oc * r.channel_step + (gx - r.c0)
                                              : spare[i];
                    // The count runs from gx, not from lo, because the transform starts at the
                    // block's edge even when the rectangle starts later.
                    output8(m.data() + oc * step_tiles + t, oc_n * step_tiles, b, relu, out[0],
                            out[1], whole ? 16 : hi - gx);
                    for (std::size_t i = 0; i < 2; ++i) {
                        if (!rows_out[i]) continue;
                        float* dst = rows_out[i] + oc * r.channel_step + (lo - r.c0);
                        if (!whole) std::copy(spare[i] + (lo - gx), spare[i] + (hi - gx), dst);
                        // ReLU was already applied by the output transform. Other activations run
                        // once over the clipped span, after the bias has been added.
                        if (act.kind != ActKind::None && !relu)
                            activate_span(dst, hi - lo, 0.0f, act);
                    }
                }
            }
        }
    }
}

}  // namespace veilmark::rt::ops

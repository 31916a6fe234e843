/*
 * Multiplies float matrices as C = A * B, optionally adding to C, then applies biases and an
 * activation. A and B are copied into zero-padded panels sized for a chosen micro-kernel and
 * worked through in depth blocks of kKc, so a tile of C can build up over several passes. Packed
 * matrices record their kernel, and multiplication follows that record, not the current selection.
 * gemm packs A and hands it to gemm_packed, which packs B per task; gemm_rows instead takes a
 * packed B and packs A by row blocks for gemm_prepacked.
 */
#include "runtime/ops/gemm.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {

// Bias and activation share one pass. In the ReLU branch a NaN sum compares false and becomes 0.
void activate_span(float* x, std::size_t n, float bias, const Activation& a) {
    switch (a.kind) {
        case ActKind::None:
            if (bias != 0.0f)
                for (std::size_t i = 0; i < n; ++i) x[i] += bias;
            return;
        case ActKind::Relu:
            for (std::size_t i = 0; i < n; ++i) {
                const float v = x[i] + bias;
                x[i] = v > 0.0f ? v : 0.0f;
            }
            return;
        default:
            for (std::size_t i = 0; i < n; ++i) x[i] = activate(x[i] + bias, a);
            return;
    }
}

namespace {

using detail::kMr;
constexpr std::size_t kGenericNr = 16;

std::atomic<GemmKernel> g_selected{GemmKernel::Best};

// The fields belong together: fn reads panels laid out with exactly this mr and nr, so packing for
// one choice and running another would pair the wrong elements.
struct KernelChoice {
    GemmKernel kind;
    detail::MicroKernel fn;
    std::size_t mr;  // panel height of packed A
    std::size_t nr;  // panel width of packed B
};
using detail::kKc;
// Rows of C per task. gemm_packed finds a task's first A panel at r0 * kc, which is a panel
// boundary only while kMc is a multiple of the kernel's mr.
constexpr std::size_t kMc = 120;

// The bias arrays are indexed by whole-matrix row and column, not from r0 and c0. Column bias goes
// first because activate_span adds the row bias and activates at once, and the activation has to
// see the full sum.
void apply_epilogue(float* c, std::size_t ldc, std::size_t r0, std::size_t r1, std::size_t c0,
                    std::size_t c1, const GemmEpilogue& e) {
    if (!e.row_bias && !e.col_bias && e.act.kind == ActKind::None) return;
    for (std::size_t r = r0; r < r1; ++r) {
        float* row = c + r * ldc;
        if (e.col_bias)
            for (std::size_t j = c0; j < c1; ++j) row[j] += e.col_bias[j];
        activate_span(row + c0, c1 - c0, e.row_bias ? e.row_bias[r] : 0.0f, e.act);
    }
}

// A row bias and ReLU (a convolution's usual ending) are applied as the last block's tiles are
// stored; anything else is a pass over C afterwards.
bool finishes_in_tiles(const GemmEpilogue& e) {
    return !e.col_bias && (e.act.kind == ActKind::None || e.act.kind == ActKind::Relu);
}

// Sums a full kMr x kGenericNr tile locally, which the panels' zero padding allows, then stores
// just the mr x nr corner, so edge tiles don't write past C. Without add, C is not read and may be
// uninitialised.
void micro_kernel_generic(std::size_t kc, const float* pa, const float* pb, float* c,
                          std::size_t ldc, std::size_t mr, std::size_t nr, bool add,
                          const detail::TileFinish* finish) {
    float acc[kMr][kGenericNr] = {};
    for (std::size_t p = 0; p < kc; ++p) {
        for (std::size_t i = 0; i < kMr; ++i)
            for (std::size_t j = 0; j < kGenericNr; ++j) acc[i][j] += pa[i] * pb[j];
        pa += kMr;
        pb += kGenericNr;
    }
    for (std::size_t i = 0; i < mr; ++i)
        for (std::size_t j = 0; j < nr; ++j) {
            const float v = add ? c[i * ldc + j] + acc[i][j] : acc[i][j];
            c[i * ldc + j] = finish ? detail::finish_value(v, i, *finish) : v;
        }
}

// A block [r0, r0 + rows) x [k0, k0 + kc) as panels of `height` rows, k-major, zero-padded.
void pack_a(MatrixRef a, std::size_t r0, std::size_t rows, std::size_t k0, std::size_t kc,
            std::size_t height, float* dst) {
    for (std::size_t p = 0; p < rows; p += height) {
        const std::size_t mr = std::min(height, rows - p);
        for (std::size_t kk = 0; kk < kc; ++kk) {
            for (std::size_t i = 0; i < mr; ++i) dst[i] = a.at(r0 + p + i, k0 + kk);
            for (std::size_t i = mr; i < height; ++i) dst[i] = 0.0f;
            dst += height;
        }
    }
}

// A block [k0, k0 + kc) x [c0, c0 + cols) as panels of `width` columns, k-major, zero-padded.
void pack_b(MatrixRef b, std::size_t k0, std::size_t kc, std::size_t c0, std::size_t cols,
            std::size_t width, float* dst) {
    for (std::size_t p = 0; p < cols; p += width) {
        const std::size_t nr = std::min(width, cols - p);
        for (std::size_t kk = 0; kk < kc; ++kk) {
            if (!b.transposed && nr == width) {
                const float* src = b.data + (k0 + kk) * b.ld + c0 + p;
                for (std::size_t j = 0; j < width; ++j) dst[j] = src[j];
            } else {
                for (std::size_t j = 0; j < nr; ++j) dst[j] = b.at(k0 + kk, c0 + p + j);
                for (std::size_t j = nr; j < width; ++j) dst[j] = 0.0f;
            }
            dst += width;
        }
    }
}

// There is no CPU check here, and Best would fall into the default and give Generic, so callers
// resolve Best through choose_kernel first.
KernelChoice kernel_of(GemmKernel k) {
    switch (k) {
        case GemmKernel::Avx512:
            return {k, detail::micro_kernel_avx512, detail::kMr512, 32};
        case GemmKernel::Avx2:
            return {k, detail::micro_kernel_avx2, kMr, 16};
        default:
            return {GemmKernel::Generic, micro_kernel_generic, kMr, kGenericNr};
    }
}

KernelChoice choose_kernel() {
    GemmKernel k = g_selected.load(std::memory_order_relaxed);
    // A selected kernel the CPU can't run is treated like Best.
    if (k == GemmKernel::Best || !gemm_kernel_available(k))
        k = detail::cpu_has_avx512()     ? GemmKernel::Avx512
            : detail::cpu_has_avx2_fma() ? GemmKernel::Avx2
                                         : GemmKernel::Generic;
    return kernel_of(k);
}

}  // namespace

// Affects later packing only; matrices already packed keep running on the kernel recorded in them.
void select_gemm_kernel(GemmKernel kernel) {
    g_selected.store(kernel, std::memory_order_relaxed);
}

GemmKernel selected_gemm_kernel() {
    return choose_kernel().kind;
}

bool gemm_kernel_available(GemmKernel kernel) {
    switch (kernel) {
        case GemmKernel::Avx512:
            return detail::cpu_has_avx512();
        case GemmKernel::Avx2:
            return detail::cpu_has_avx2_fma();
        default:
            return true;
    }
}

// Plain triple loop over the unpacked matrices. It sums in a different order from the blocked
// paths, so the last bits of a result can differ.
void gemm_reference(std::size_t m, std::size_t n, std::size_t k, MatrixRef a, MatrixRef b, float* c,
                    std::size_t ldc, bool accumulate, const GemmEpilogue& epilogue) {
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            float s = accumulate ? c[i * ldc + j] : 0.0f;
            for (std::size_t p = 0; p < k; ++p) s += a.at(i, p) * b.at(p, j);
            c[i * ldc + j] = s;
        }
    }
    apply_epilogue(c, ldc, 0, m, 0, n, epilogue);
}

PackedLhs pack_lhs(std::size_t m, std::size_t k, MatrixRef a, ThreadPool* pool) {
    return pack_lhs_for(choose_kernel().kind, m, k, a, pool);
}

PackedLhs pack_lhs_for(GemmKernel kernel, std::size_t m, std::size_t k, MatrixRef a,
                       ThreadPool* pool) {
    PackedLhs p;
    pack_lhs_into(p, kernel, m, k, a, pool);
    return p;
}

// Refills p in place, so a reused p can keep its storage; every float, padding included, is
// rewritten. An explicit kernel is taken as given and must be one the CPU can run.
void pack_lhs_into(PackedLhs& p, GemmKernel kernel, std::size_t m, std::size_t k, MatrixRef a,
                   ThreadPool* pool) {
    p.m = m;
    p.k = k;
    const KernelChoice choice = kernel == GemmKernel::Best ? choose_kernel() : kernel_of(kernel);
    p.kernel = choice.kind;
    p.mr = choice.mr;
    p.m_pad = (m + p.mr - 1) / p.mr * p.mr;
    p.data.resize(p.m_pad * k);
    // Block kb holds rows 0..m_pad of columns [kb * kKc, + kc), panel after panel.
    const std::size_t k_blocks = (k + kKc - 1) / kKc;
    // Earlier blocks take m_pad floats per column, hence the offset m_pad * k0. Blocks write
    // separate ranges, which lets them be packed in parallel.
    auto pack_block = [&](std::size_t kb) {
        const std::size_t k0 = kb * kKc, kc = std::min(kKc, k - k0);
        pack_a(a, 0, m, k0, kc, p.mr, p.data.data() + p.m_pad * k0);
    };
    if (pool && pool->size() > 1 && k_blocks > 1 && m * k > 65536)
        pool->parallel_for(k_blocks, pack_block);
    else
        for (std::size_t kb = 0; kb < k_blocks; ++kb) pack_block(kb);
}

namespace {

// An empty product: nothing to multiply, but C still starts from zero (unless accumulating) and
// gets its bias and activation. True when there was nothing more to do.
bool finished_without_products(std::size_t m, std::size_t n, std::size_t k, float* c,
                               std::size_t ldc, bool accumulate, const GemmEpilogue& epilogue) {
    if (m == 0 || n == 0) return true;
    if (k != 0) return false;
    if (!accumulate)
        for (std::size_t i = 0; i < m; ++i) std::fill_n(c + i * ldc, n, 0.0f);
    apply_epilogue(c, ldc, 0, m, 0, n, epilogue);
    return true;
}

}  // namespace

void gemm_packed(const PackedLhs& a, std::size_t n, MatrixRef b, float* c, std::size_t ldc,
                 bool accumulate, const GemmEpilogue& epilogue, ThreadPool* pool) {
    const std::size_t m = a.m, k = a.k;
    // Past this point m and n are nonzero, so m_blocks and n_blocks can be divided by below.
    if (finished_without_products(m, n, k, c, ldc, accumulate, epilogue)) return;
    // The kernel that matches the packing of A.
    const KernelChoice choice = kernel_of(a.kernel);
    const auto kernel = choice.fn;
    const std::size_t kNr = choice.nr, mr = a.mr;
    const std::size_t k_blocks = (k + kKc - 1) / kKc;
    const std::size_t threads = pool ? pool->size() : 1;
    const std::size_t m_blocks = (m + kMc - 1) / kMc;
    std::size_t nc = 512;
    if (threads > 1) {
        // Enough column blocks to keep every thread busy, but not so narrow that packing dominates.
        const std::size_t want = (threads * 3 + m_blocks - 1) / m_blocks;
        // For 8 threads, m = 240 and n = 1000, m_blocks is 2, want is 12 and per is 84, which
        // rounds up to nc = 96 with 16-wide panels. That makes 11 column blocks and 22 tasks.
        const std::size_t per = (n + want - 1) / want;
        nc = std::clamp<std::size_t>((per + kNr - 1) / kNr * kNr, 64, 512);
    }
    const std::size_t n_blocks = (n + nc - 1) / nc;
    const bool in_tiles = finishes_in_tiles(epilogue);

    // A task owns one rectangle of C, up to kMc rows by nc columns, and carries it through all
    // depth blocks, so no two tasks write the same element.
    auto task = [&](std::size_t t) {
        const std::size_t mb = t / n_blocks, nb = t % n_blocks;
        const std::size_t r0 = mb * kMc, rows = std::min(kMc, m - r0);
        const std::size_t c0 = nb * nc, cols = std::min(nc, n - c0);
        const std::size_t cols_pad = (cols + kNr - 1) / kNr * kNr;
        // Kept per thread between calls and only ever grown. Sized for a full kKc block, it fits a
        // shorter last one too.
        thread_local std::vector<float> packed_b;
        if (packed_b.size() < kKc * cols_pad) packed_b.resize(kKc * cols_pad);
        for (std::size_t kb = 0; kb < k_blocks; ++kb) {
            const std::size_t k0 = kb * kKc, kc = std::min(kKc, k - k0);
            pack_b(b, k0, kc, c0, cols, kNr, packed_b.data());
            const float* a_block = a.data.data() + a.m_pad * k0;
            // The first block overwrites C unless accumulating; later ones add to it. The finish
            // waits for the last block because ReLU on a partial sum is wrong: -3 then +5 should
            // give 2, but clamping early gives 5.
            const bool add = accumulate || kb > 0, last = kb + 1 == k_blocks;
            for (std::size_t jp = 0; jp < cols; jp += kNr) {
                const float* pb = packed_b.data() + jp * kc;
                for (std::size_t ip = 0; ip < rows; ip += mr) {
                    // Each earlier row, padding included, takes kc floats in this block.
                    const float* pa = a_block + (r0 + ip) * kc;
                    const detail::TileFinish finish{
                        epilogue.row_bias ? epilogue.row_bias + r0 + ip : nullptr,
                        epilogue.act.kind == ActKind::Relu};
                    kernel(kc, pa, pb, c + (r0 + ip) * ldc + c0 + jp, ldc, std::min(mr, rows - ip),
                           std::min(kNr, cols - jp), add, last && in_tiles ? &finish : nullptr);
                }
            }
        }
        if (!in_tiles) apply_epilogue(c, ldc, r0, r0 + rows, c0, c0 + cols, epilogue);
    };
    const std::size_t tasks = m_blocks * n_blocks;
    if (threads > 1 && tasks > 1 && m * n * k > 32768)
        pool->parallel_for(tasks, task);
    else
        for (std::size_t t = 0; t < tasks; ++t) task(t);
}

// Index of a B row's first float in the first panel: earlier depth blocks take n_pad floats per
// row, and within its own block rows are nr apart. Row kKc + 2 starts at kKc * n_pad + 2 * nr.
std::size_t RhsPanels::row_offset(std::size_t row) const {
    const std::size_t k0 = row / kKc * kKc;
    return k0 * n_pad + (row - k0) * nr;
}

// Distance from a row's piece in one panel to its piece in the next. It shrinks in a short last
// block: with k = kKc + 10, rows from kKc on step by 10 * nr.
std::size_t RhsPanels::panel_step(std::size_t row) const {
    const std::size_t k0 = row / kKc * kKc;
    return std::min(kKc, k - k0) * nr;
}

// Describes the layout gemm_prepacked expects for B; nothing is packed. nr comes from A's recorded
// kernel, so both sides match even if the selection has since changed.
RhsPanels rhs_panels(const PackedLhs& a, std::size_t n) {
    RhsPanels p;
    p.k = a.k;
    p.n = n;
    p.nr = kernel_of(a.kernel).nr;
    p.n_pad = (n + p.nr - 1) / p.nr * p.nr;
    return p;
}

PackedRhs pack_rhs(std::size_t k, std::size_t n, MatrixRef b) {
    PackedRhs p;
    const KernelChoice choice = choose_kernel();
    p.kernel = choice.kind;
    p.layout.k = k;
    p.layout.n = n;
    p.layout.nr = choice.nr;
    p.layout.n_pad = (n + choice.nr - 1) / choice.nr * choice.nr;
    p.data.resize(p.layout.size());
    for (std::size_t k0 = 0; k0 < k; k0 += kKc)
        pack_b(b, k0, std::min(kKc, k - k0), 0, n, choice.nr, p.data.data() + k0 * p.layout.n_pad);
    return p;
}

// b_panels must follow the layout rhs_panels gives for this a and n; that isn't checked. Runs
// wholly on the calling thread.
void gemm_prepacked(const PackedLhs& a, std::size_t n, const float* b_panels, float* c,
                    std::size_t ldc, bool accumulate, const GemmEpilogue& epilogue) {
    const std::size_t m = a.m, k = a.k;
    if (finished_without_products(m, n, k, c, ldc, accumulate, epilogue)) return;
    const KernelChoice choice = kernel_of(a.kernel);
    const std::size_t nr = choice.nr, mr = a.mr, n_pad = (n + nr - 1) / nr * nr;
    const bool in_tiles = finishes_in_tiles(epilogue);
    for (std::size_t k0 = 0; k0 < k; k0 += kKc) {
        const std::size_t kc = std::min(kKc, k - k0);
        const float* a_block = a.data.data() + a.m_pad * k0;
        const float* b_block = b_panels + k0 * n_pad;
        const bool add = accumulate || k0 > 0, last = k0 + kc == k;
        for (std::size_t jp = 0; jp < n; jp += nr)
            for (std::size_t ip = 0; ip < m; ip += mr) {
                const detail::TileFinish finish{
                    epilogue.row_bias ? epilogue.row_bias + ip : nullptr,
                    epilogue.act.kind == ActKind::Relu};
                choice.fn(kc, a_block + ip * kc, b_block + jp * kc, c + ip * ldc + jp, ldc,
                          std::min(mr, m - ip), std::min(nr, n - jp), add,
                          last && in_tiles ? &finish : nullptr);
            }
    }
    if (!in_tiles) apply_epilogue(c, ldc, 0, m, 0, n, epilogue);
}

// Overwrites C. Each block packs its own slice of A and writes its own rows of C, while the packed
// B is only read, so blocks can run in parallel.
void gemm_rows(std::size_t m, MatrixRef a, const PackedRhs& b, float* c, std::size_t ldc,
               const GemmEpilogue& epilogue, ThreadPool* pool) {
    const std::size_t k = b.layout.k, n = b.layout.n;
    auto block = [&](std::size_t i) {
        const std::size_t r0 = i * kMc, rows = std::min(kMc, m - r0);
        thread_local PackedLhs packed;
        // Moves the view down r0 rows. A transposed matrix stores a logical row as a column, so
        // the step is r0 floats instead of r0 * ld.
        const MatrixRef ai{a.transposed ? a.data + r0 : a.data + r0 * a.ld, a.ld, a.transposed};
        pack_lhs_into(packed, b.kernel, rows, k, ai);
        // gemm_prepacked counts rows from 0 in each block, so the row bias moves along with C; the
        // column bias stays, as a block spans all n columns.
        const float* row_bias = epilogue.row_bias ? epilogue.row_bias + r0 : nullptr;
        gemm_prepacked(packed, n, b.data.data(), c + r0 * ldc, ldc, false,
                       {row_bias, epilogue.col_bias, epilogue.act});
    };
    const std::size_t blocks = (m + kMc - 1) / kMc;
    if (pool && blocks > 1)
        pool->parallel_for(blocks, block);
    else
        for (std::size_t i = 0; i < blocks; ++i) block(i);
}

void gemm(std::size_t m, std::size_t n, std::size_t k, MatrixRef a, MatrixRef b, float* c,
          std::size_t ldc, bool accumulate, const GemmEpilogue& epilogue, ThreadPool* pool) {
    // k = 0 isn't caught here, because gemm_packed still has to clear C and apply the epilogue.
    if (m == 0 || n == 0) return;
    gemm_packed(pack_lhs(m, k, a, pool), n, b, c, ldc, accumulate, epilogue, pool);
}

}  // namespace veilmark::rt::ops

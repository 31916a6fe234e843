#pragma once
// Matrix products: C = op(A) * op(B) (+ C when accumulating), then a bias and an activation.

#include <cstddef>
#include <vector>

#include "runtime/ops/activation.h"

namespace veilmark::rt {

class ThreadPool;

namespace ops {

// A row-major matrix view; `transposed` reads it as its transpose.
struct MatrixRef {
    const float* data = nullptr;
    std::size_t ld = 0;
    bool transposed = false;
    float at(std::size_t r, std::size_t c) const {
        return transposed ? data[c * ld + r] : data[r * ld + c];
    }
};

struct GemmEpilogue {
    const float* row_bias = nullptr;  // one value per row of C
    const float* col_bias = nullptr;  // one value per column of C
    Activation act;
};

// The plain kernel the tuned one is checked against.
void gemm_reference(std::size_t m, std::size_t n, std::size_t k, MatrixRef a, MatrixRef b, float* c,
                    std::size_t ldc, bool accumulate, const GemmEpilogue& epilogue = {});

// Packed, register-blocked kernel (AVX2/FMA when the CPU has it), spread over `pool` when given.
void gemm(std::size_t m, std::size_t n, std::size_t k, MatrixRef a, MatrixRef b, float* c,
          std::size_t ldc, bool accumulate, const GemmEpilogue& epilogue = {},
          ThreadPool* pool = nullptr);

// Which micro-kernel the packed products use: the best the CPU has unless a test chose one.
enum class GemmKernel { Best, Generic, Avx2, Avx512 };

// A left operand packed once for many products (weights reused across image tiles).
struct PackedLhs {
    std::size_t m = 0, k = 0, m_pad = 0;
    std::size_t mr = 6;  // rows per panel, fixed by the micro-kernel chosen when packing
    GemmKernel kernel = GemmKernel::Generic;
    std::vector<float> data;
};
PackedLhs pack_lhs(std::size_t m, std::size_t k, MatrixRef a, ThreadPool* pool = nullptr);
// The same for a given micro-kernel, to match a right operand packed earlier.
PackedLhs pack_lhs_for(GemmKernel kernel, std::size_t m, std::size_t k, MatrixRef a,
                       ThreadPool* pool = nullptr);
// Packs into `p`, keeping its storage: for an operand packed anew at every step of a loop.
void pack_lhs_into(PackedLhs& p, GemmKernel kernel, std::size_t m, std::size_t k, MatrixRef a,
                   ThreadPool* pool = nullptr);
void gemm_packed(const PackedLhs& a, std::size_t n, MatrixRef b, float* c, std::size_t ldc,
                 bool accumulate, const GemmEpilogue& epilogue = {}, ThreadPool* pool = nullptr);

// Where element (row, col) of a k x n right operand goes when a producer writes it straight
// into the panels the micro-kernel of `a` reads, skipping a copy: blocks of up to kKc rows, in
// each block panels of `nr` columns (a power of two), row after row; columns past n up to
// n_pad must be zero.
struct RhsPanels {
    std::size_t k = 0, n = 0, nr = 16, n_pad = 0;
    std::size_t size() const { return k * n_pad; }
    // The start of `row`'s stretch in the first panel; panel q of that row is q * panel_step(row)
    // further.
    std::size_t row_offset(std::size_t row) const;
    std::size_t panel_step(std::size_t row) const;
};
RhsPanels rhs_panels(const PackedLhs& a, std::size_t n);
// A right operand packed once for many products (recurrent weights reused by every step); the
// left operands it meets must be packed for the same kernel.
struct PackedRhs {
    RhsPanels layout;
    GemmKernel kernel = GemmKernel::Generic;
    std::vector<float> data;
};
PackedRhs pack_rhs(std::size_t k, std::size_t n, MatrixRef b);
// C = A * B for a tall A and a B packed once: blocks of rows of A packed on the thread that
// multiplies them, spread over `pool`, so a long A is never copied whole.
void gemm_rows(std::size_t m, MatrixRef a, const PackedRhs& b, float* c, std::size_t ldc,
               const GemmEpilogue& epilogue = {}, ThreadPool* pool = nullptr);
// The product with a right operand laid out by rhs_panels(a, n), on the calling thread.
void gemm_prepacked(const PackedLhs& a, std::size_t n, const float* b_panels, float* c,
                    std::size_t ldc, bool accumulate, const GemmEpilogue& epilogue = {});

namespace detail {
inline constexpr std::size_t kKc = 256;    // depth of one block of packed operands
inline constexpr std::size_t kMr = 6;      // AVX2 and generic kernels
inline constexpr std::size_t kMr512 = 12;  // AVX-512 kernel
// Applied to a tile as it is stored after the last block of the depth, while it is still in
// registers: row i gets row_bias[i] (when given), then ReLU when asked, with the same
// operations as the separate pass over C.
struct TileFinish {
    const float* row_bias = nullptr;
    bool relu = false;
};
// c (mr x nr tile, ld ldc) = [c +] packed_a(kc x kMr) * packed_b(kc x panel width), clipped to
// mr rows and nr columns, then `finish` when given. The AVX2 kernel takes panels 16 wide, the
// AVX-512 one 32.
using MicroKernel = void (*)(std::size_t kc, const float* pa, const float* pb, float* c,
                             std::size_t ldc, std::size_t mr, std::size_t nr, bool add,
                             const TileFinish* finish);
void micro_kernel_avx2(std::size_t kc, const float* pa, const float* pb, float* c, std::size_t ldc,
                       std::size_t mr, std::size_t nr, bool add, const TileFinish* finish);
void micro_kernel_avx512(std::size_t kc, const float* pa, const float* pb, float* c,
                         std::size_t ldc, std::size_t mr, std::size_t nr, bool add,
                         const TileFinish* finish);
// One stored value finished the way the kernels finish their tiles.
inline float finish_value(float v, std::size_t row, const TileFinish& f) {
    if (f.row_bias && (f.relu || f.row_bias[row] != 0.0f)) v += f.row_bias[row];
    return f.relu ? (v > 0.0f ? v : 0.0f) : v;
}
bool cpu_has_avx2_fma();
bool cpu_has_avx512();
}  // namespace detail

void select_gemm_kernel(GemmKernel kernel);
bool gemm_kernel_available(GemmKernel kernel);
// The micro-kernel products packed now would use: the selection, or the best the CPU has.
GemmKernel selected_gemm_kernel();

}  // namespace ops
}  // namespace veilmark::rt

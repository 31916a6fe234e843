// MatMul (with batch broadcasting) and Gemm, both on the packed GEMM kernel.
#include <algorithm>

#include "runtime/ops/gemm.h"
#include "runtime/ops/kernel.h"
#include "runtime/ops/nn.h"

namespace veilmark::rt::ops {

// Multiplies the last two axes and broadcasts the axes before them. When one B matrix serves the
// whole batch, a single large product does the work; otherwise each batch entry gets its own gemm
// call.
KernelResult matmul_kernel(const Operator&, Inputs in, KernelContext& ctx) {
    auto a = need_float(in, 0, "A");
    auto b = need_float(in, 1, "B");
    if (!a) return std::unexpected(a.error());
    if (!b) return std::unexpected(b.error());
    Shape as = (*a)->shape(), bs = (*b)->shape();
    if (as.empty() || bs.empty()) return std::unexpected(std::string("MatMul of a scalar"));
    const bool a_vec = as.size() == 1, b_vec = bs.size() == 1;
    // A vector A becomes a 1 x k row and a vector B a k x 1 column, so the code below can count on
    // two matrix axes. The added axis is left out of the output shape again: [4] times [4, 2]
    // gives [2], not [1, 2].
    if (a_vec) as.insert(as.begin(), 1);
    if (b_vec) bs.push_back(1);
    const std::size_t m = as[as.size() - 2], k = as.back(), n = bs.back();
    if (bs[bs.size() - 2] != k)
        return std::unexpected("MatMul shapes " + shape_text((*a)->shape()) + " and " +
                               shape_text((*b)->shape()) + " do not match");
    const Shape a_batch(as.begin(), as.end() - 2), b_batch(bs.begin(), bs.end() - 2);
    auto batch = broadcast_shapes(a_batch, b_batch);
    if (!batch) return std::unexpected("MatMul: " + batch.error());
    Shape os = *batch;
    if (!a_vec) os.push_back(m);
    if (!b_vec) os.push_back(n);
    auto y = new_tensor(DType::Float, os);
    if (!y) return std::unexpected(y.error());
    const float* pa = (*a)->data<float>();
    const float* pb = (*b)->data<float>();
    float* py = y->mutable_data<float>();
    const GemmEpilogue e{nullptr, nullptr, ctx.fused};
    std::size_t batches = 1;
    for (std::size_t d : *batch) batches *= d;
    // A [5, 3, 4] times B [4, 2] becomes one 15 x 4 by 4 x 2 product. This works because the
    // matrices of A lie one after the other, and so do those of the output.
    if (b_batch.empty() || batches == 1) {
        // Weights shared by every batch entry: one product with the batch folded into the rows.
        std::size_t a_count = 1;
        for (std::size_t d : a_batch) a_count *= d;
        if (a_count == batches) {
            // A sequence of feature rows through a classifier head: packing the long left operand
            // whole would cost more than the product, so its rows are packed block by block.
            if (batches * m >= n)
                gemm_rows(batches * m, MatrixRef{pa, k, false},
                          pack_rhs(k, n, MatrixRef{pb, n, false}), py, n, e, ctx.pool);
            else
                gemm(batches * m, n, k, MatrixRef{pa, k, false}, MatrixRef{pb, n, false}, py, n,
                     false, e, ctx.pool);
            return one(std::move(y));
        }
    }
    const std::size_t rank = batch->size();
    // Finds where batch entry `index` starts in an operand. The index is split into coordinates
    // from the last axis back; an axis of size 1 adds nothing, so its matrix is reused, and
    // leading axes the operand lacks are skipped. For batch [2, 3] and index 4 the coordinates are
    // (1, 1): an operand with batch axes [3] uses its matrix 1, and so does one with [2, 1].
    auto offset = [&](const Shape& sub, std::size_t index, std::size_t matrix) {
        std::size_t off = 0, run = 1;
        for (std::size_t i = rank; i-- > 0;) {
            const std::size_t idx = index % (*batch)[i];
            index /= (*batch)[i];
            const std::size_t si = i + sub.size();
            if (si < rank) continue;
            const std::size_t dim = sub[si - rank];
            if (dim != 1) off += idx * run;
            run *= dim;
        }
        return off * matrix;
    };
    for (std::size_t i = 0; i < batches; ++i)
        gemm(m, n, k, MatrixRef{pa + offset(a_batch, i, m * k), k, false},
             MatrixRef{pb + offset(b_batch, i, k * n), n, false}, py + i * m * n, n, false, e,
             ctx.pool);
    return one(std::move(y));
}

// Computes alpha * A * B + beta * C with optional transposes. If alpha and beta change nothing and
// C is absent or a single row, the product's epilogue adds C and the activation; otherwise a
// second pass over the output does.
KernelResult gemm_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<GemmSettings>();
    if (!s) return std::unexpected(std::string("Gemm without its settings"));
    auto a = need_float(in, 0, "A");
    auto b = need_float(in, 1, "B");
    if (!a) return std::unexpected(a.error());
    if (!b) return std::unexpected(b.error());
    const Tensor* c = in.size() > 2 ? in[2] : nullptr;
    const Shape& as = (*a)->shape();
    const Shape& bs = (*b)->shape();
    if (as.size() != 2 || bs.size() != 2)
        return std::unexpected("Gemm needs two matrices, got " + shape_text(as) + " and " +
                               shape_text(bs));
    // These are the sizes after transposing: a stored A of [4, 3] with transpose_a gives m = 3 and
    // k = 4. The MatrixRef calls below still take the stored row length, as[1].
    const std::size_t m = s->transpose_a ? as[1] : as[0], k = s->transpose_a ? as[0] : as[1];
    const std::size_t kb = s->transpose_b ? bs[1] : bs[0], n = s->transpose_b ? bs[0] : bs[1];
    if (k != kb)
        return std::unexpected("Gemm shapes " + shape_text(as) + " and " + shape_text(bs) +
                               " do not match");
    auto y = new_tensor(DType::Float, {m, n});
    if (!y) return std::unexpected(y.error());
    float* py = y->mutable_data<float>();
    const bool plain = s->alpha == 1.0f && (!c || s->beta == 1.0f);
    // The epilogue takes one bias value per output column, so C must be [n] or [1, n]. A C of [n,
    // 1] has n values too, but they belong to rows, and the general path handles it.
    const bool bias_row = c && c->dtype() == DType::Float && c->size() == n &&
                          (c->rank() == 1 || (c->rank() == 2 && c->shape()[0] == 1));
    if (c && c->dtype() != DType::Float)
        return std::unexpected(std::string("Gemm input C must be f32"));
    GemmEpilogue e;
    if (plain && (!c || bias_row)) {
        e = {nullptr, c ? c->data<float>() : nullptr, ctx.fused};
        gemm(m, n, k, MatrixRef{(*a)->data<float>(), as[1], s->transpose_a},
             MatrixRef{(*b)->data<float>(), bs[1], s->transpose_b}, py, n, false, e, ctx.pool);
        return one(std::move(y));
    }
    // The epilogue stays empty here because the activation must see the scaled sum, not the raw
    // product.
    gemm(m, n, k, MatrixRef{(*a)->data<float>(), as[1], s->transpose_a},
         MatrixRef{(*b)->data<float>(), bs[1], s->transpose_b}, py, n, false, {}, ctx.pool);
    Shape cs;
    if (c) {
        auto bc = broadcast_shapes(c->shape(), {m, n});
        // C may stretch to the output but not enlarge it: with m = 1, a C of [3, n] broadcasts to
        // [3, n] and is refused.
        if (!bc || *bc != Shape{m, n})
            return std::unexpected("Gemm input C " + shape_text(c->shape()) +
                                   " does not broadcast to " + shape_text(Shape{m, n}));
        cs = c->shape();
    }
    const float* pc = c ? c->data<float>() : nullptr;
    // A scalar C counts as 1 x 1 and a vector as one row, so the index below covers every accepted
    // shape. For C of [3, 1] it is i, for C of [2] it is j, and for a scalar it stays 0.
    const std::size_t cr = cs.size() == 2 ? cs[0] : 1, cc = cs.empty() ? 1 : cs.back();
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            float v = s->alpha * py[i * n + j];
            if (pc) v += s->beta * pc[(cr == 1 ? 0 : i) * cc + (cc == 1 ? 0 : j)];
            py[i * n + j] = activate(v, ctx.fused);
        }
    return one(std::move(y));
}

}  // namespace veilmark::rt::ops

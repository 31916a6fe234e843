// LSTM and GRU layers. The input projection of every step is one product over the whole
// sequence; each step then multiplies the packed recurrent weights by the previous state.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/numeric.h"
#include "runtime/ops/gemm.h"
#include "runtime/ops/kernel.h"
#include "runtime/ops/nn.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// The gate non-linearities run 5 times per hidden unit per step: one exponential each instead of
// the library tanh, whose extra accuracy is below float rounding of the state here.
inline float gate_tanh(float x) {
    return 1.0f - 2.0f / (1.0f + std::exp(2.0f * x));
}

// One LSTM cell update for hidden units [j0, j1): gate sums are input projection xg plus the
// recurrent product rg, both in gate order i, o, f, c.
inline void lstm_cell(std::size_t H, std::size_t j0, std::size_t j1, const float* xg,
                      const float* rg, const float* p, float* c, float* h) {
    for (std::size_t j = j0; j < j1; ++j) {
        const float gi = xg[j] + rg[j];
        const float go = xg[H + j] + rg[H + j];
        const float gf = xg[2 * H + j] + rg[2 * H + j];
        const float gc = xg[3 * H + j] + rg[3 * H + j];
        const float i_gate = sigmoid(p ? gi + p[j] * c[j] : gi);
        const float f_gate = sigmoid(p ? gf + p[2 * H + j] * c[j] : gf);
        const float cn = f_gate * c[j] + i_gate * gate_tanh(gc);
        const float o_gate = sigmoid(p ? go + p[H + j] * cn : go);
        c[j] = cn;
        h[j] = o_gate * gate_tanh(cn);
    }
}

// e^x for eight lanes: 2^n times a polynomial on [-ln2/2, ln2/2], about 1 ulp from the exact
// value; the gates take it five times per unit and step, which the scalar call cannot keep up
// with. NaN stays NaN. The range is clamped so 2^n stays a normal float: the gates only need
// "huge" and "tiny" at the ends, where 1 / (1 + e^x) is 0 or 1 to float precision anyway.
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x) {
    x = _mm256_min_ps(_mm256_set1_ps(88.0f), x);
    x = _mm256_max_ps(_mm256_set1_ps(-87.3365478515625f), x);
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i scale =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(scale));
}

__attribute__((target("avx2,fma"))) inline __m256 sigmoid8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

__attribute__((target("avx2,fma"))) inline __m256 tanh8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_sub_ps(
        one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(one, exp8(_mm256_add_ps(x, x)))));
}

// The cell eight units at a time from unit j on, the same formulas as lstm_cell; the units past
// the last full eight go through lstm_cell.
__attribute__((target("avx2,fma"))) void lstm_cell_avx2(std::size_t H, std::size_t j,
                                                        const float* xg, const float* rg,
                                                        const float* p, float* c, float* h) {
    for (; j + 8 <= H; j += 8) {
        __m256 sum[4];
        for (std::size_t gate = 0; gate < 4; ++gate)
            sum[gate] = _mm256_add_ps(_mm256_loadu_ps(xg + gate * H + j),
                                      _mm256_loadu_ps(rg + gate * H + j));
        __m256 gi = sum[0], go = sum[1], gf = sum[2];
        const __m256 gc = sum[3], cj = _mm256_loadu_ps(c + j);
        if (p) {
            gi = _mm256_add_ps(gi, _mm256_mul_ps(_mm256_loadu_ps(p + j), cj));
            gf = _mm256_add_ps(gf, _mm256_mul_ps(_mm256_loadu_ps(p + 2 * H + j), cj));
        }
        const __m256 cn =
            _mm256_add_ps(_mm256_mul_ps(sigmoid8(gf), cj), _mm256_mul_ps(sigmoid8(gi), tanh8(gc)));
        if (p) go = _mm256_add_ps(go, _mm256_mul_ps(_mm256_loadu_ps(p + H + j), cn));
        _mm256_storeu_ps(c + j, cn);
        _mm256_storeu_ps(h + j, _mm256_mul_ps(sigmoid8(go), tanh8(cn)));
    }
    lstm_cell(H, j, H, xg, rg, p, c, h);
}

// The same operations sixteen lanes wide, lane for lane as exp8 and lstm_cell_avx2 do them, so
// a result does not depend on which of the two a processor runs. Returns the first unit left.
// (The zero-masked forms with every lane selected: the plain ones start from an undefined
// register, which the compiler reports as uninitialised.)
__attribute__((target("avx512f"))) inline __m512 exp16(__m512 x) {
    constexpr __mmask16 all = 0xFFFF;
    x = _mm512_maskz_min_ps(all, _mm512_set1_ps(88.0f), x);
    x = _mm512_maskz_max_ps(all, _mm512_set1_ps(-87.3365478515625f), x);
    const __m512 n =
        _mm512_maskz_roundscale_ps(all, _mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 y = _mm512_set1_ps(1.9875691500e-4f);
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.3981999507e-3f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(8.3334519073e-3f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(4.1665795894e-2f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.6666665459e-1f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(5.0000001201e-1f));
    y = _mm512_fmadd_ps(y, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i scale = _mm512_maskz_slli_epi32(
        all, _mm512_add_epi32(_mm512_maskz_cvtps_epi32(all, n), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(y, _mm512_castsi512_ps(scale));
}

__attribute__((target("avx512f"))) inline __m512 sigmoid16(__m512 x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    return _mm512_div_ps(one, _mm512_add_ps(one, exp16(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

__attribute__((target("avx512f"))) inline __m512 tanh16(__m512 x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    return _mm512_sub_ps(
        one, _mm512_div_ps(_mm512_set1_ps(2.0f), _mm512_add_ps(one, exp16(_mm512_add_ps(x, x)))));
}

__attribute__((target("avx512f"))) std::size_t lstm_cell_avx512(std::size_t H, const float* xg,
                                                                const float* rg, const float* p,
                                                                float* c, float* h) {
    std::size_t j = 0;
    for (; j + 16 <= H; j += 16) {
        __m512 sum[4];
        for (std::size_t gate = 0; gate < 4; ++gate)
            sum[gate] = _mm512_add_ps(_mm512_loadu_ps(xg + gate * H + j),
                                      _mm512_loadu_ps(rg + gate * H + j));
        __m512 gi = sum[0], go = sum[1], gf = sum[2];
        const __m512 gc = sum[3], cj = _mm512_loadu_ps(c + j);
        if (p) {
            gi = _mm512_add_ps(gi, _mm512_mul_ps(_mm512_loadu_ps(p + j), cj));
            gf = _mm512_add_ps(gf, _mm512_mul_ps(_mm512_loadu_ps(p + 2 * H + j), cj));
        }
        const __m512 cn = _mm512_add_ps(_mm512_mul_ps(sigmoid16(gf), cj),
                                        _mm512_mul_ps(sigmoid16(gi), tanh16(gc)));
        if (p) go = _mm512_add_ps(go, _mm512_mul_ps(_mm512_loadu_ps(p + H + j), cn));
        _mm512_storeu_ps(c + j, cn);
        _mm512_storeu_ps(h + j, _mm512_mul_ps(sigmoid16(go), tanh16(cn)));
    }
    return j;
}

struct RnnShape {
    std::size_t steps, batch, input, hidden, dirs;
};

std::expected<RnnShape, std::string> rnn_shape(const char* name, Inputs in, std::size_t gates,
                                               std::size_t hidden_setting, RnnDirection direction) {
    auto x = need_float(in, 0, "X");
    auto w = need_float(in, 1, "W");
    auto r = need_float(in, 2, "R");
    if (!x) return std::unexpected(x.error());
    if (!w) return std::unexpected(w.error());
    if (!r) return std::unexpected(r.error());
    const Shape& xs = (*x)->shape();
    const Shape& ws = (*w)->shape();
    const Shape& rs = (*r)->shape();
    RnnShape s;
    s.dirs = direction == RnnDirection::Bidirectional ? 2 : 1;
    if (xs.size() != 3 || ws.size() != 3 || rs.size() != 3)
        return std::unexpected(std::string(name) + " needs 3-axis X, W and R, got " +
                               shape_text(xs) + ", " + shape_text(ws) + ", " + shape_text(rs));
    s.steps = xs[0];
    s.batch = xs[1];
    s.input = xs[2];
    s.hidden = hidden_setting != 0 ? hidden_setting : rs[2];
    const std::size_t g = gates * s.hidden;
    if (ws != Shape{s.dirs, g, s.input} || rs != Shape{s.dirs, g, s.hidden})
        return std::unexpected(std::string(name) + " weights W " + shape_text(ws) + " and R " +
                               shape_text(rs) + " do not match input " + shape_text(xs) +
                               ", hidden size " + std::to_string(s.hidden) + " and " +
                               std::to_string(s.dirs) + " directions");
    auto check = [&](std::size_t i, const Shape& want,
                     const char* what) -> std::expected<void, std::string> {
        if (i >= in.size() || !in[i]) return {};
        if (in[i]->dtype() != DType::Float || in[i]->shape() != want)
            return std::unexpected(std::string(name) + " " + what + " " +
                                   shape_text(in[i]->shape()) + " should be " + shape_text(want));
        return {};
    };
    if (auto ok = check(3, {s.dirs, 2 * g}, "B"); !ok) return std::unexpected(ok.error());
    // The input projection of the whole sequence is held at once.
    const auto projected =
        checked_mul(s.steps * s.batch, checked_mul(g, sizeof(float)).value_or(SIZE_MAX));
    if (!projected) return std::unexpected(std::string(name) + " sequence is too large");
    if (auto refused = allocation_refused(static_cast<std::size_t>(*projected)))
        return std::unexpected(*refused);
    if (auto ok = check(5, {s.dirs, s.batch, s.hidden}, "initial_h"); !ok)
        return std::unexpected(ok.error());
    if (in.size() > 4 && in[4]) {
        for (std::int64_t len : read_ints(*in[4]))
            if (len != static_cast<std::int64_t>(s.steps))
                return std::unexpected(
                    std::string(name) +
                    " with sequence lengths shorter than the input is not supported");
    }
    return s;
}

// xw[t, b, :] = x[t, b, :] W^T + bias, over the whole sequence at once.
void project_inputs(const float* x, const float* w, const float* wb, const float* rb,
                    const RnnShape& s, std::size_t gates, float* xw, ThreadPool* pool) {
    const std::size_t g = gates * s.hidden, rows = s.steps * s.batch;
    std::vector<float> bias(g, 0.0f);
    if (wb)
        for (std::size_t i = 0; i < g; ++i) bias[i] = wb[i] + (rb ? rb[i] : 0.0f);
    gemm_rows(rows, MatrixRef{x, s.input, false}, pack_rhs(s.input, g, MatrixRef{w, s.input, true}),
              xw, g, {nullptr, bias.data(), {}}, pool);
}

}  // namespace

KernelResult lstm_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* set = op.settings_as<LstmSettings>();
    if (!set) return std::unexpected(std::string("LSTM without its settings"));
    auto shape = rnn_shape("LSTM", in, 4, set->hidden_size, set->direction);
    if (!shape) return std::unexpected(shape.error());
    const RnnShape s = *shape;
    const std::size_t H = s.hidden, B = s.batch, g = 4 * H;
    const Tensor* bias = in.size() > 3 ? in[3] : nullptr;
    const Tensor* h0 = in.size() > 5 ? in[5] : nullptr;
    const Tensor* c0 = in.size() > 6 ? in[6] : nullptr;
    const Tensor* peep = in.size() > 7 ? in[7] : nullptr;
    if (c0 && (c0->dtype() != DType::Float || c0->shape() != Shape{s.dirs, B, H}))
        return std::unexpected("LSTM initial_c " + shape_text(c0->shape()) + " does not match");
    if (peep && (peep->dtype() != DType::Float || peep->shape() != Shape{s.dirs, 3 * H}))
        return std::unexpected("LSTM P " + shape_text(peep->shape()) + " does not match");
    auto y = new_tensor(DType::Float, {s.steps, s.dirs, B, H});
    auto yh = new_tensor(DType::Float, {s.dirs, B, H});
    auto yc = new_tensor(DType::Float, {s.dirs, B, H});
    if (!y) return std::unexpected(y.error());
    if (!yh) return std::unexpected(yh.error());
    if (!yc) return std::unexpected(yc.error());
    const float* x = in[0]->data<float>();
    float* py = y->mutable_data<float>();
    // The input projections are the only large products: each gets the whole pool first. They
    // are tensors so that the pool's storage of earlier runs serves them: fresh megabytes cost
    // page faults that outweigh the recurrence itself.
    std::vector<Tensor> xw;
    std::vector<PackedRhs> rt(s.dirs);
    for (std::size_t d = 0; d < s.dirs; ++d) {
        auto projected = new_tensor(DType::Float, {s.steps, B, g});
        if (!projected) return std::unexpected(projected.error());
        xw.push_back(std::move(*projected));
        const float* wb = bias ? bias->data<float>() + d * 2 * g : nullptr;
        project_inputs(x, in[1]->data<float>() + d * g * s.input, wb, wb ? wb + g : nullptr, s, 4,
                       xw[d].mutable_data<float>(), ctx.pool);
        rt[d] = pack_rhs(H, g, MatrixRef{in[2]->data<float>() + d * g * H, H, true});
    }
    // Sequences of the batch never mix, so each (direction, slice of the batch) runs every step
    // on one thread: a step's product is too small to pay for waking the pool a hundred times.
    // Row b of the step's product does not depend on the other rows, so the slicing leaves the
    // result bit for bit the same.
    const std::size_t threads = ctx.pool ? ctx.pool->size() : 1;
    const std::size_t slices =
        std::clamp<std::size_t>(threads / s.dirs, 1, std::max<std::size_t>(B, 1));
    const std::size_t tasks = s.dirs * slices;
    const bool avx2 = detail::cpu_has_avx2_fma(), avx512 = avx2 && detail::cpu_has_avx512();
    auto run_slice = [&](std::size_t task) {
        const std::size_t d = task / slices, slice = task % slices;
        const std::size_t b0 = B * slice / slices, b1 = B * (slice + 1) / slices, nb = b1 - b0;
        if (nb == 0) return;
        const bool reverse = set->direction == RnnDirection::Reverse || d == 1;
        const float* p = peep ? peep->data<float>() + d * 3 * H : nullptr;
        std::vector<float> h(nb * H, 0.0f), c(nb * H, 0.0f), rg(nb * g);
        PackedLhs ph;
        if (h0) std::copy_n(h0->data<float>() + (d * B + b0) * H, nb * H, h.begin());
        if (c0) std::copy_n(c0->data<float>() + (d * B + b0) * H, nb * H, c.begin());
        for (std::size_t step = 0; step < s.steps; ++step) {
            const std::size_t t = reverse ? s.steps - 1 - step : step;
            // rg [nb x 4H] = h R^T: a row of gate sums per sequence, so the cell reads them in
            // order.
            pack_lhs_into(ph, rt[d].kernel, nb, H, MatrixRef{h.data(), H, false});
            gemm_prepacked(ph, g, rt[d].data.data(), rg.data(), g, false);
            for (std::size_t k = 0; k < nb; ++k) {
                const float* xg = xw[d].data<float>() + (t * B + b0 + k) * g;
                float* hb = h.data() + k * H;
                const float* rk = rg.data() + k * g;
                float* ck = c.data() + k * H;
                if (avx2)
                    lstm_cell_avx2(H, avx512 ? lstm_cell_avx512(H, xg, rk, p, ck, hb) : 0, xg, rk,
                                   p, ck, hb);
                else
                    lstm_cell(H, 0, H, xg, rk, p, ck, hb);
                std::copy_n(hb, H, py + ((t * s.dirs + d) * B + b0 + k) * H);
            }
        }
        std::copy(h.begin(), h.end(), yh->mutable_data<float>() + (d * B + b0) * H);
        std::copy(c.begin(), c.end(), yc->mutable_data<float>() + (d * B + b0) * H);
    };
    if (ctx.pool && tasks > 1)
        ctx.pool->parallel_for(tasks, run_slice);
    else
        for (std::size_t t = 0; t < tasks; ++t) run_slice(t);
    if (ctx.pool)
        for (Tensor& t : xw) ctx.pool->recycle(std::move(t));
    Outputs out;
    out.push_back(std::move(*y));
    out.push_back(std::move(*yh));
    out.push_back(std::move(*yc));
    return out;
}

KernelResult gru_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* set = op.settings_as<GruSettings>();
    if (!set) return std::unexpected(std::string("GRU without its settings"));
    auto shape = rnn_shape("GRU", in, 3, set->hidden_size, set->direction);
    if (!shape) return std::unexpected(shape.error());
    const RnnShape s = *shape;
    const std::size_t H = s.hidden, B = s.batch, g = 3 * H;
    const Tensor* bias = in.size() > 3 ? in[3] : nullptr;
    const Tensor* h0 = in.size() > 5 ? in[5] : nullptr;
    auto y = new_tensor(DType::Float, {s.steps, s.dirs, B, H});
    auto yh = new_tensor(DType::Float, {s.dirs, B, H});
    if (!y) return std::unexpected(y.error());
    if (!yh) return std::unexpected(yh.error());
    const float* x = in[0]->data<float>();
    float* py = y->mutable_data<float>();
    const bool lbr = set->linear_before_reset;
    auto direction = [&](std::size_t d) {
        const bool reverse = set->direction == RnnDirection::Reverse || d == 1;
        const float* w = in[1]->data<float>() + d * g * s.input;
        const float* r = in[2]->data<float>() + d * g * H;
        const float* wb = bias ? bias->data<float>() + d * 2 * g : nullptr;
        const float* rb = wb ? wb + g : nullptr;
        // The recurrent bias of the candidate gate stays apart: with linear_before_reset it is
        // scaled by the reset gate.
        std::vector<float> zr_bias(g, 0.0f);
        if (wb)
            for (std::size_t i = 0; i < g; ++i) zr_bias[i] = wb[i] + (i < 2 * H ? rb[i] : 0.0f);
        std::vector<float> xw(s.steps * B * g);
        gemm(s.steps * B, g, s.input, MatrixRef{x, s.input, false}, MatrixRef{w, s.input, true},
             xw.data(), g, false, {nullptr, zr_bias.data(), {}}, ctx.pool);
        const PackedLhs r_zr = pack_lhs(2 * H, H, MatrixRef{r, H, false});
        const PackedLhs r_h = pack_lhs(H, H, MatrixRef{r + 2 * H * H, H, false});
        std::vector<float> h(B * H, 0.0f), zr_t(2 * H * B), hh_t(H * B), rh(B * H), zb(B * H);
        if (h0) std::copy_n(h0->data<float>() + d * B * H, B * H, h.begin());
        for (std::size_t step = 0; step < s.steps; ++step) {
            const std::size_t t = reverse ? s.steps - 1 - step : step;
            gemm_packed(r_zr, B, MatrixRef{h.data(), H, true}, zr_t.data(), B, false, {}, nullptr);
            for (std::size_t b = 0; b < B; ++b) {
                const float* xg = xw.data() + (t * B + b) * g;
                for (std::size_t j = 0; j < H; ++j) {
                    const float z = sigmoid(xg[j] + zr_t[j * B + b]);
                    const float rr = sigmoid(xg[H + j] + zr_t[(H + j) * B + b]);
                    zb[b * H + j] = z;
                    rh[b * H + j] = lbr ? rr : rr * h[b * H + j];
                }
            }
            if (lbr)
                gemm_packed(r_h, B, MatrixRef{h.data(), H, true}, hh_t.data(), B, false, {},
                            nullptr);
            else
                gemm_packed(r_h, B, MatrixRef{rh.data(), H, true}, hh_t.data(), B, false, {},
                            nullptr);
            for (std::size_t b = 0; b < B; ++b) {
                const float* xg = xw.data() + (t * B + b) * g;
                float* out = py + ((t * s.dirs + d) * B + b) * H;
                for (std::size_t j = 0; j < H; ++j) {
                    const float rbh = rb ? rb[2 * H + j] : 0.0f;
                    const float rec =
                        lbr ? rh[b * H + j] * (hh_t[j * B + b] + rbh) : hh_t[j * B + b] + rbh;
                    const float cand = gate_tanh(xg[2 * H + j] + rec);
                    const float z = zb[b * H + j];
                    const float hn = (1.0f - z) * cand + z * h[b * H + j];
                    out[j] = hn;
                }
            }
            for (std::size_t b = 0; b < B; ++b)
                std::copy_n(py + ((t * s.dirs + d) * B + b) * H, H, h.data() + b * H);
        }
        std::copy(h.begin(), h.end(), yh->mutable_data<float>() + d * B * H);
    };
    if (ctx.pool && s.dirs > 1)
        ctx.pool->parallel_for(s.dirs, direction);
    else
        for (std::size_t d = 0; d < s.dirs; ++d) direction(d);
    Outputs out;
    out.push_back(std::move(*y));
    out.push_back(std::move(*yh));
    return out;
}

}  // namespace veilmark::rt::ops

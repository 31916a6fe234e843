// LSTM and GRU layers. The input projection of every step is one product over the whole
// sequence; each step then multiplies the packed recurrent weights by the previous state.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/numeric.h"
#include "runtime/ops/gemm.h"
#include "runtime/ops/kernel.h"
#include "runtime/ops/lstm_step.h"
#include "runtime/ops/lstm_weights.h"
#include "runtime/ops/nn.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// The gate non-linearities run 5 times per hidden unit per step: one exponential each instead of
// the library tanh, whose extra accuracy is below float rounding of the state here.
inline float gate_tanh(float x) {
    // The ends come out right without a branch: for large x the exponential overflows to infinity
    // and the result is 1, for very negative x it is 0 and the result is -1. At x = 0 it gives 1 -
    // 2 / 2 = 0.
    return 1.0f - 2.0f / (1.0f + std::exp(2.0f * x));
}

struct RnnShape {
    std::size_t steps, batch, input, hidden, dirs;
};

// Checks the inputs that LSTM and GRU have in common and returns their sizes. gates is 4 for LSTM
// and 3 for GRU, and the rows of W and R are the gates' blocks of hidden rows one after another.
// After success the callers use in[0] to in[2] without testing them again.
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
    // Without a setting the hidden size comes from the last axis of R. The comparison below then
    // still ties the row counts of W and R to it.
    s.hidden = hidden_setting != 0 ? hidden_setting : rs[2];
    const std::size_t g = gates * s.hidden;
    if (ws != Shape{s.dirs, g, s.input} || rs != Shape{s.dirs, g, s.hidden})
        return std::unexpected(std::string(name) + " weights W " + shape_text(ws) + " and R " +
                               shape_text(rs) + " do not match input " + shape_text(xs) +
                               ", hidden size " + std::to_string(s.hidden) + " and " +
                               std::to_string(s.dirs) + " directions");
    auto check = [&](std::size_t i, const Shape& want,
                     const char* what) -> std::expected<void, std::string> {
        // An optional input may be missing from the end of the list or be a null entry in the
        // middle; both count as absent and pass.
        if (i >= in.size() || !in[i]) return {};
        if (in[i]->dtype() != DType::Float || in[i]->shape() != want)
            return std::unexpected(std::string(name) + " " + what + " " +
                                   shape_text(in[i]->shape()) + " should be " + shape_text(want));
        return {};
    };
    // B holds two runs of g values per direction, first the biases of the input side and then
    // those of the recurrent side.
    if (auto ok = check(3, {s.dirs, 2 * g}, "B"); !ok) return std::unexpected(ok.error());
    // The input projection of the whole sequence is held at once.
    const auto projected =
        checked_mul(s.steps * s.batch, checked_mul(g, sizeof(float)).value_or(SIZE_MAX));
    if (!projected) return std::unexpected(std::string(name) + " sequence is too large");
    // Asking before allocating lets an oversized sequence end in an error text rather than a
    // failed allocation.
    if (auto refused = allocation_refused(static_cast<std::size_t>(*projected)))
        return std::unexpected(*refused);
    if (auto ok = check(5, {s.dirs, s.batch, s.hidden}, "initial_h"); !ok)
        return std::unexpected(ok.error());
    if (in.size() > 4 && in[4]) {
        // The step loops run every sequence of the batch over the full length, so a shorter one
        // would go on reading its filler steps; it is refused instead.
        for (std::int64_t len : read_ints(*in[4]))
            if (len != static_cast<std::int64_t>(s.steps))
                return std::unexpected(
                    std::string(name) +
                    " with sequence lengths shorter than the input is not supported");
    }
    return s;
}

}  // namespace

// Projects all inputs first, then runs the recurrence in tasks of one direction and one slice of
// the batch. Hidden states are written directly into Y, cell states live in a padded buffer, and
// both final states are copied out once every task has ended.
KernelResult lstm_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* set = op.settings_as<LstmSettings>();
    if (!set) return std::unexpected(std::string("LSTM without its settings"));
    auto shape = rnn_shape("LSTM", in, 4, set->hidden_size, set->direction);
    if (!shape) return std::unexpected(shape.error());
    const RnnShape s = *shape;
    const std::size_t H = s.hidden, B = s.batch, T = s.steps, D = s.dirs;
    const Tensor* bias = in.size() > 3 ? in[3] : nullptr;
    const Tensor* h0 = in.size() > 5 ? in[5] : nullptr;
    const Tensor* c0 = in.size() > 6 ? in[6] : nullptr;
    const Tensor* peep = in.size() > 7 ? in[7] : nullptr;
    // The initial cell state and the peephole weights belong to LSTM alone, so rnn_shape does not
    // look at them.
    if (c0 && (c0->dtype() != DType::Float || c0->shape() != Shape{D, B, H}))
        return std::unexpected("LSTM initial_c " + shape_text(c0->shape()) + " does not match");
    if (peep && (peep->dtype() != DType::Float || peep->shape() != Shape{D, 3 * H}))
        return std::unexpected("LSTM P " + shape_text(peep->shape()) + " does not match");
    auto y = new_tensor(DType::Float, {T, D, B, H});
    auto yh = new_tensor(DType::Float, {D, B, H});
    auto yc = new_tensor(DType::Float, {D, B, H});
    if (!y) return std::unexpected(y.error());
    if (!yh) return std::unexpected(yh.error());
    if (!yc) return std::unexpected(yc.error());
    // Units are grouped in blocks of kLstmLanes. G is the width of one direction's gate values,
    // and a row of the projection holds the directions side by side, hence ldx = D * G.
    const std::size_t blocks = lstm_blocks(H), G = blocks * kLstmBlockWidth, ldx = D * G;
    // The input projection of every step of both directions is one product, its columns in the
    // blocked order the step reads, both biases added. It is a tensor so that the pool's storage
    // of earlier runs serves it: fresh megabytes cost page faults that outweigh the recurrence.
    auto projected = new_tensor(DType::Float, {T, B, ldx});
    if (!projected) return std::unexpected(projected.error());
    // run_slice keeps pointers into this packed form, so it has to stay alive until all tasks are
    // done.
    const auto packed = lstm_weights(*in[1], *in[2], bias, H, D);
    // Each row is one sequence at one step, row t * B + b, so T * B rows cover the whole input. An
    // empty bias is passed on as null.
    gemm_rows(T * B, MatrixRef{in[0]->data<float>(), s.input, false}, packed->input,
              projected->mutable_data<float>(), ldx,
              {nullptr, packed->bias.empty() ? nullptr : packed->bias.data(), {}}, ctx.pool);
    const std::size_t packed_size = blocks * H * kLstmBlockWidth, cell_ld = blocks * kLstmLanes;
    // Each cell row is padded to whole blocks. The zero fill serves as the initial state when none
    // is given and also clears the padding lanes.
    std::vector<float> cell(D * B * cell_ld, 0.0f);
    std::vector<float> peepholes(peep ? D * blocks * 3 * kLstmLanes : 0, 0.0f);
    for (std::size_t d = 0; d < D; ++d) {
        // Copied row by row because the source rows are H apart and those of the buffer cell_ld
        // apart.
        for (std::size_t b = 0; b < B; ++b)
            if (c0)
                std::copy_n(c0->data<float>() + (d * B + b) * H, H,
                            cell.begin() + (d * B + b) * cell_ld);
        if (peep)
            for (std::size_t q = 0; q < 3 * H; ++q) {
                // P stores three runs of H values, one per gate, while the step reads them by
                // block, then gate, then lane. With H = 10, q = 13 is gate 1, unit 3; if a block
                // had 8 lanes, it would land at offset 8 + 3 = 11 of the direction's first block.
                const std::size_t gate = q / H, unit = q % H;
                peepholes[(d * blocks + unit / kLstmLanes) * 3 * kLstmLanes + gate * kLstmLanes +
                          unit % kLstmLanes] = peep->data<float>()[d * 3 * H + q];
            }
    }
    // One direction's worth of zeros is enough, since both can read the same ones; the start
    // pointer in run_slice therefore adds the direction offset only when h0 exists.
    const std::vector<float> zeros(h0 ? 0 : B * H, 0.0f);
    const float* initial_h = h0 ? h0->data<float>() : zeros.data();
    float* py = y->mutable_data<float>();
    const float* px = projected->data<float>();
    const LstmStepFn step_kernel = lstm_step_kernel();
    // Index 1 exists only in the bidirectional case, where it is the backward pass. With a single
    // direction the setting decides.
    auto reversed = [&](std::size_t d) {
        return set->direction == RnnDirection::Reverse || d == 1;
    };
    // Sequences of the batch never mix, so each (direction, slice of the batch) runs every step
    // on one thread with no other thread to wait for: a step is microseconds of work, and
    // meeting the other threads at every step costs more than that whenever one of them is
    // descheduled on a busy machine. A sequence's result is the same in any slice.
    const std::size_t threads = ctx.pool ? ctx.pool->size() : 1;
    // 8 threads, 2 directions and a batch of 3 give 4, cut to 3 slices and so 6 tasks. One thread
    // with 2 directions gives 0, raised to 1. The inner max keeps the clamp's bounds in order for
    // an empty batch.
    const std::size_t slices = std::clamp<std::size_t>(threads / D, 1, std::max<std::size_t>(B, 1));
    auto run_slice = [&](std::size_t task) {
        const std::size_t d = task / slices, slice = task % slices;
        // Multiplying before dividing spreads the remainder: 5 sequences in 3 slices become [0,
        // 1), [1, 3) and [3, 5), without gaps or overlap.
        const std::size_t b0 = B * slice / slices, b1 = B * (slice + 1) / slices;
        if (b0 == b1) return;
        const bool reverse = reversed(d);
        // The step state is local to the task. Its pointers lead into shared buffers, but each
        // task's cell and output rows are its own, so no locking is needed.
        LstmStep st;
        st.hidden = H;
        st.batch = b1 - b0;
        st.weights = packed->recurrent.data() + d * packed_size;
        st.gates_ld = ldx;
        st.h_ld = H;
        st.h_next_ld = H;
        // The same cell rows serve every step: they hold the previous state going in and the new
        // one coming out, and after the last step they are the final state.
        st.cell = cell.data() + (d * B + b0) * cell_ld;
        st.cell_ld = cell_ld;
        st.peepholes = peep ? peepholes.data() + d * blocks * 3 * kLstmLanes : nullptr;
        // Each step writes its state straight into Y, and the next step reads it from there.
        st.h_prev = initial_h + (h0 ? d * B * H : 0) + b0 * H;
        for (std::size_t step = 0; step < T; ++step) {
            // A reverse pass changes the order of the steps, not where results go: the state for
            // input t is still stored at t in Y.
            const std::size_t t = reverse ? T - 1 - step : step;
            // Skips to the row of this step and sequence, then to this direction's part of it.
            st.gates = px + (t * B + b0) * ldx + d * G;
            st.h_next = py + ((t * D + d) * B + b0) * H;
            step_kernel(st, 0, blocks);
            // This must follow the step, which still reads the previous state. Both pointers lead
            // into Y from the second step on, so nothing is copied.
            st.h_prev = st.h_next;
        }
    };
    const std::size_t tasks = D * slices;
    if (ctx.pool && tasks > 1)
        ctx.pool->parallel_for(tasks, run_slice);
    else
        for (std::size_t task = 0; task < tasks; ++task) run_slice(task);
    float* last_h = yh->mutable_data<float>();
    float* last_c = yc->mutable_data<float>();
    for (std::size_t d = 0; d < D; ++d) {
        // A reverse pass ends at input 0, so its final state is there. For T = 0 the subtraction
        // wraps, but the next statement then doesn't use t.
        const std::size_t t = reversed(d) ? 0 : T - 1;
        // With no steps the initial state passes through as the final one, and the zero buffer is
        // used without a direction offset.
        const float* h =
            T == 0 ? (h0 ? initial_h + d * B * H : initial_h) : py + (t * D + d) * B * H;
        std::copy_n(h, B * H, last_h + d * B * H);
        // Copying H values per row leaves the padding lanes behind.
        for (std::size_t b = 0; b < B; ++b)
            std::copy_n(cell.begin() + (d * B + b) * cell_ld, H, last_c + (d * B + b) * H);
    }
    // The projection goes back to the pool for later runs. px points into it, so this has to come
    // after the last step.
    if (ctx.pool) ctx.pool->recycle(std::move(*projected));
    Outputs out;
    out.push_back(std::move(*y));
    out.push_back(std::move(*yh));
    out.push_back(std::move(*yc));
    return out;
}

// Runs each direction as a whole: one product for the input side of all steps, then two smaller
// products per step, the first for the update and reset gates and the second for the candidate.
// The second waits for the reset gate when linear_before_reset is off.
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
        // Each direction has 2 * g biases: wb starts the input half and rb the recurrent half.
        // Without B both are null.
        const float* wb = bias ? bias->data<float>() + d * 2 * g : nullptr;
        const float* rb = wb ? wb + g : nullptr;
        // The recurrent bias of the candidate gate stays apart: with linear_before_reset it is
        // scaled by the reset gate.
        std::vector<float> zr_bias(g, 0.0f);
        // For the first two gates, rows 0 to 2 * H - 1, both biases are merely added, so they can
        // be folded into the projection once. The candidate's rows get the input bias alone.
        if (wb)
            for (std::size_t i = 0; i < g; ++i) zr_bias[i] = wb[i] + (i < 2 * H ? rb[i] : 0.0f);
        std::vector<float> xw(s.steps * B * g);
        // W is stored as gates by inputs, so it enters transposed and row t * B + b of xw holds
        // the g gate inputs of one sequence at one step.
        gemm(s.steps * B, g, s.input, MatrixRef{x, s.input, false}, MatrixRef{w, s.input, true},
             xw.data(), g, false, {nullptr, zr_bias.data(), {}}, ctx.pool);
        // R stays the same over the steps, so it is packed once outside the loop. The candidate's
        // rows are split off, starting at 2 * H * H, because their product may need the reset gate
        // first.
        const PackedLhs r_zr = pack_lhs(2 * H, H, MatrixRef{r, H, false});
        const PackedLhs r_h = pack_lhs(H, H, MatrixRef{r + 2 * H * H, H, false});
        std::vector<float> h(B * H, 0.0f), zr_t(2 * H * B), hh_t(H * B), rh(B * H), zb(B * H);
        if (h0) std::copy_n(h0->data<float>() + d * B * H, B * H, h.begin());
        for (std::size_t step = 0; step < s.steps; ++step) {
            const std::size_t t = reverse ? s.steps - 1 - step : step;
            // h has a row per sequence and enters transposed, so the result has a row per gate
            // unit and a column per sequence; that is why it is read as zr_t[j * B + b].
            gemm_packed(r_zr, B, MatrixRef{h.data(), H, true}, zr_t.data(), B, false, {}, nullptr);
            for (std::size_t b = 0; b < B; ++b) {
                const float* xg = xw.data() + (t * B + b) * g;
                for (std::size_t j = 0; j < H; ++j) {
                    const float z = sigmoid(xg[j] + zr_t[j * B + b]);
                    const float rr = sigmoid(xg[H + j] + zr_t[(H + j) * B + b]);
                    zb[b * H + j] = z;
                    // rh has two meanings: the bare reset gate when lbr is set, to be applied
                    // after the product, or else the previous state already scaled by it, to be
                    // fed into the product.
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
                    // With lbr the reset gate scales the product and its recurrent bias together;
                    // otherwise it is already inside the product and the bias is added unscaled.
                    const float rec =
                        lbr ? rh[b * H + j] * (hh_t[j * B + b] + rbh) : hh_t[j * B + b] + rbh;
                    const float cand = gate_tanh(xg[2 * H + j] + rec);
                    const float z = zb[b * H + j];
                    // z is the share of the old state that is kept: z = 0.25, a candidate of 0.8
                    // and an old value of 0.4 give 0.75 * 0.8 + 0.25 * 0.4 = 0.7.
                    const float hn = (1.0f - z) * cand + z * h[b * H + j];
                    out[j] = hn;
                }
            }
            // h is replaced only after the blend above, which still needs the old state.
            for (std::size_t b = 0; b < B; ++b)
                std::copy_n(py + ((t * s.dirs + d) * B + b) * H, H, h.data() + b * H);
        }
        // After the last step h is the final state in either direction. With no steps it is still
        // the initial state, or zeros.
        std::copy(h.begin(), h.end(), yh->mutable_data<float>() + d * B * H);
    };
    // The directions share just their inputs: each has its own buffers and writes its own parts of
    // Y and Y_h, so they can run at the same time.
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

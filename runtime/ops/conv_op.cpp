// Conv and ConvTranspose: settings and shapes resolved into kernel parameters.
#include <algorithm>

#include "runtime/ops/conv.h"
#include "runtime/ops/kernel.h"
#include "runtime/ops/nn.h"
#include "runtime/ops/pool.h"

namespace veilmark::rt::ops {
namespace {

// A per-axis list for `rank` spatial axes: absent entries mean `fallback`, a longer list is cut
// to the axes there are (a stored default may carry two entries for a one-axis input).
std::expected<std::vector<std::size_t>, std::string> spatial_list(const SizeList& list,
                                                                  std::size_t rank,
                                                                  std::size_t fallback,
                                                                  const char* what) {
    if (list.empty()) return std::vector<std::size_t>(rank, fallback);
    // A short list is an error, not padded out: one stride for two spatial axes fails here. Only
    // an empty list takes the fallback.
    if (list.size() < rank)
        return std::unexpected(std::string(what) + " has " + std::to_string(list.size()) +
                               " entries for " + std::to_string(rank) + " spatial axes");
    std::vector<std::size_t> out(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(rank));
    // The check runs on the cut list, so {1, 0} for a one-axis input passes as {1}. A zero stride
    // must not get through, because resolve_geometry divides by it.
    for (std::size_t v : out)
        if (v == 0) return std::unexpected(std::string(what) + " must not be 0");
    return out;
}

}  // namespace

// Works each axis out on its own: first the extent of the dilated kernel, then the padding, then
// the number of window positions. `kernel` is indexed by the rank of `in`, so it must have as many
// entries; conv_setup makes sure of that by comparing the ranks of input and weights.
std::expected<SpatialGeometry, std::string> resolve_geometry(const Padding& padding,
                                                             const SizeList& strides,
                                                             const SizeList& dilations,
                                                             std::span<const std::size_t> in,
                                                             std::span<const std::size_t> kernel) {
    const std::size_t rank = in.size();
    SpatialGeometry g;
    auto s = spatial_list(strides, rank, 1, "strides");
    if (!s) return std::unexpected(s.error());
    auto d = spatial_list(dilations, rank, 1, "dilations");
    if (!d) return std::unexpected(d.error());
    g.strides = *s;
    g.dilations = *d;
    // These zeros stand when the padding is neither Same nor given as a list.
    g.pad_begin.assign(rank, 0);
    g.pad_end.assign(rank, 0);
    g.out.assign(rank, 0);
    for (std::size_t i = 0; i < rank; ++i) {
        // Input extent covered by one dilated window: a kernel of 3 with dilation 2 covers (3 - 1)
        // * 2 + 1 = 5.
        const std::size_t span = (kernel[i] - 1) * g.dilations[i] + 1;
        if (padding.kind == Padding::Kind::Same) {
            // Same padding fixes the output at the input divided by the stride, rounded up, and
            // then derives the padding from it. Input 7 with stride 2 gives out = 4; with span 3
            // the windows need (4 - 1) * 2 + 3 = 9, so total = 2, one on each side.
            const std::size_t out = (in[i] + g.strides[i] - 1) / g.strides[i];
            const std::size_t need = (out - 1) * g.strides[i] + span;
            // A stride longer than the window can leave need below the input (input 5, stride 3,
            // span 1: need = 4). The comparison keeps the unsigned difference from wrapping.
            const std::size_t total = need > in[i] ? need - in[i] : 0;
            // An odd total puts the extra element at the end: 3 splits into 1 and 2.
            g.pad_begin[i] = total / 2;
            g.pad_end[i] = total - total / 2;
        } else if (!padding.pads.empty()) {
            // The list holds the begins of all axes and then all the ends, so for two axes it is
            // top, left, bottom, right. Unlike strides, a list that is too long is refused:
            // cutting it would mix up begins and ends.
            if (padding.pads.size() != 2 * rank)
                return std::unexpected("pads has " + std::to_string(padding.pads.size()) +
                                       " entries for " + std::to_string(rank) + " spatial axes");
            g.pad_begin[i] = padding.pads[i];
            g.pad_end[i] = padding.pads[i + rank];
        }
        const std::size_t padded = in[i] + g.pad_begin[i] + g.pad_end[i];
        // Must come before the subtraction below, which is unsigned and would wrap to a huge
        // output size.
        if (padded < span)
            return std::unexpected("kernel window " + std::to_string(span) +
                                   " is larger than the padded input " + std::to_string(padded));
        // Rounds down, so trailing input that cannot hold a whole window is ignored: padded 8,
        // span 3, stride 2 gives 5 / 2 + 1 = 3.
        g.out[i] = (padded - span) / g.strides[i] + 1;
    }
    return g;
}

namespace {

// What the convolution calls need, with `out` the shape before pooling. The pointers borrow the
// data of the input tensors, so a setup must not outlive them; a null bias means there is none.
struct ConvSetup {
    Conv2dParams p;
    Shape out;
    const float* x = nullptr;
    const float* w = nullptr;
    const float* bias = nullptr;
};

std::expected<ConvSetup, std::string> conv_setup(const ConvSettings& s, Inputs in) {
    auto x = need_float(in, 0, "X");
    auto w = need_float(in, 1, "W");
    if (!x) return std::unexpected(x.error());
    if (!w) return std::unexpected(w.error());
    const Tensor* b = in.size() > 2 ? in[2] : nullptr;
    const Shape& xs = (*x)->shape();
    const Shape& ws = (*w)->shape();
    // Three dimensions are batch, channels and width; four add a height before the width.
    if ((xs.size() != 3 && xs.size() != 4) || ws.size() != xs.size())
        return std::unexpected("Conv supports 1-D and 2-D inputs; got input " + shape_text(xs) +
                               " and weights " + shape_text(ws));
    const std::size_t groups = s.groups == 0 ? 1 : s.groups;
    // The second weight dimension counts input channels per group: 32 input channels in 4 groups
    // need ws[1] == 8, and ws[0] must be a multiple of 4.
    if (xs[1] % groups != 0 || ws[0] % groups != 0 || ws[1] * groups != xs[1])
        return std::unexpected("Conv input " + shape_text(xs) + " does not match weights " +
                               shape_text(ws) + " with " + std::to_string(groups) + " groups");
    // Only the element count is compared, so [16] and [1, 16] both serve 16 output channels.
    if (b && (b->dtype() != DType::Float || b->size() != ws[0]))
        return std::unexpected("Conv bias " + shape_text(b->shape()) + " does not match " +
                               std::to_string(ws[0]) + " output channels");
    const bool one_d = xs.size() == 3;
    // Views of the shapes past the two leading dimensions, so the shapes must stay alive while
    // these are used.
    const std::span<const std::size_t> spatial(xs.data() + 2, xs.size() - 2),
        kernel(ws.data() + 2, ws.size() - 2);
    auto g = resolve_geometry(s.padding, s.strides, s.dilations, spatial, kernel);
    if (!g) return std::unexpected("Conv: " + g.error());
    ConvSetup c;
    Conv2dParams& p = c.p;
    p.batch = xs[0];
    p.in_c = xs[1];
    // A 1-D input runs as an image of height 1, with a kernel height and stride of 1 and no
    // vertical padding. The width is the last entry in either case, hence back() for the
    // horizontal values.
    p.in_h = one_d ? 1 : xs[2];
    p.in_w = xs.back();
    p.out_c = ws[0];
    p.k_h = one_d ? 1 : ws[2];
    p.k_w = ws.back();
    p.groups = groups;
    p.stride_h = one_d ? 1 : g->strides[0];
    p.stride_w = g->strides.back();
    p.dil_h = one_d ? 1 : g->dilations[0];
    p.dil_w = g->dilations.back();
    // Only the leading padding is passed on; the trailing padding shows up solely in the output
    // sizes.
    p.pad_top = one_d ? 0 : g->pad_begin[0];
    p.pad_left = g->pad_begin.back();
    p.out_h = one_d ? 1 : g->out[0];
    p.out_w = g->out.back();
    c.out = one_d ? Shape{p.batch, p.out_c, p.out_w} : Shape{p.batch, p.out_c, p.out_h, p.out_w};
    c.x = (*x)->data<float>();
    c.w = (*w)->data<float>();
    c.bias = b ? b->data<float>() : nullptr;
    return c;
}

}  // namespace

// Serves both the plain and the pooled node; the type of the settings decides which. Both go
// through conv_setup, so they share its checks and messages.
KernelResult conv_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* fused = op.settings_as<ConvMaxPoolSettings>();
    const auto* s = fused ? &fused->conv : op.settings_as<ConvSettings>();
    if (!s) return std::unexpected(std::string("Conv without its settings"));
    auto c = conv_setup(*s, in);
    if (!c) return std::unexpected(c.error());
    if (!fused) {
        auto y = new_tensor(DType::Float, c->out);
        if (!y) return std::unexpected(y.error());
        conv2d(c->x, c->w, c->bias, y->mutable_data<float>(), c->p, ctx.fused, ctx.pool);
        return one(std::move(y));
    }
    // A pooled Conv: an activation the executor fused into this node comes after the pool.
    auto q = pool_shape("MaxPool", c->out, fused->pool.kernel_size, fused->pool.padding,
                        fused->pool.strides);
    if (!q) return std::unexpected(q.error());
    auto y = new_tensor(DType::Float, q->out);
    if (!y) return std::unexpected(y.error());
    conv2d_max_pool(c->x, c->w, c->bias, y->mutable_data<float>(), c->p, fused->activation, *q,
                    ctx.fused, ctx.pool);
    return one(std::move(y));
}

// Resolves its own sizes instead of calling resolve_geometry, because here the stride spreads the
// input out and padding trims the output.
KernelResult conv_transpose_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<ConvTransposeSettings>();
    if (!s) return std::unexpected(std::string("ConvTranspose without its settings"));
    auto x = need_float(in, 0, "X");
    auto w = need_float(in, 1, "W");
    if (!x) return std::unexpected(x.error());
    if (!w) return std::unexpected(w.error());
    const Tensor* b = in.size() > 2 ? in[2] : nullptr;
    const Shape& xs = (*x)->shape();
    const Shape& ws = (*w)->shape();
    // The channel dimensions of the weights are the other way round from Conv: ws[0] matches the
    // input channels and ws[1] gives the output channels, which is also what the bias is counted
    // against.
    if ((xs.size() != 3 && xs.size() != 4) || ws.size() != xs.size() || ws[0] != xs[1])
        return std::unexpected("ConvTranspose input " + shape_text(xs) +
                               " does not match weights " + shape_text(ws));
    if (b && (b->dtype() != DType::Float || b->size() != ws[1]))
        return std::unexpected("ConvTranspose bias " + shape_text(b->shape()) + " does not match " +
                               std::to_string(ws[1]) + " output channels");
    const bool one_d = xs.size() == 3;
    const std::size_t rank = xs.size() - 2;
    auto strides = spatial_list(s->strides, rank, 1, "strides");
    if (!strides) return std::unexpected("ConvTranspose: " + strides.error());
    std::vector<std::size_t> pb(rank, 0), pe(rank, 0), out(rank, 0);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::size_t in_i = xs[2 + i], k = ws[2 + i], st = (*strides)[i];
        // Size before trimming: 4 inputs with stride 2 and kernel 3 give 3 * 2 + 3 = 9. For an
        // empty axis the unsigned in_i - 1 wraps, but the next line returns before the value is
        // used.
        const std::size_t full = (in_i - 1) * st + k;
        if (in_i == 0) return std::unexpected(std::string("ConvTranspose of an empty input"));
        if (s->padding.kind == Padding::Kind::Same) {
            // Same padding aims at input times stride. With the 9 above, want = 8 and total = 1,
            // which is trimmed at the end, as pb = 0 and pe = 1.
            const std::size_t want = in_i * st;
            // full - want equals kernel minus stride, so this catches a kernel shorter than the
            // stride before the unsigned subtraction.
            if (full < want)
                return std::unexpected(
                    std::string("ConvTranspose same padding with a stride larger than the kernel"));
            const std::size_t total = full - want;
            pb[i] = total / 2;
            pe[i] = total - total / 2;
        } else if (!s->padding.pads.empty()) {
            if (s->padding.pads.size() != 2 * rank)
                return std::unexpected("ConvTranspose: pads has " +
                                       std::to_string(s->padding.pads.size()) + " entries");
            pb[i] = s->padding.pads[i];
            pe[i] = s->padding.pads[i + rank];
        }
        // Equality is refused too, so each output axis keeps at least one element and the
        // subtraction below cannot wrap.
        if (pb[i] + pe[i] >= full)
            return std::unexpected(std::string("ConvTranspose padding removes the whole output"));
        out[i] = full - pb[i] - pe[i];
    }
    Conv2dParams p;
    p.batch = xs[0];
    p.in_c = xs[1];
    p.in_h = one_d ? 1 : xs[2];
    p.in_w = xs.back();
    p.out_c = ws[1];
    p.k_h = one_d ? 1 : ws[2];
    p.k_w = ws.back();
    p.stride_h = one_d ? 1 : (*strides)[0];
    p.stride_w = strides->back();
    // The begin values tell the kernel how far to shift the output; the end values act only
    // through out_h and out_w.
    p.pad_top = one_d ? 0 : pb[0];
    p.pad_left = pb.back();
    p.out_h = one_d ? 1 : out[0];
    p.out_w = out.back();
    Shape os = one_d ? Shape{p.batch, p.out_c, p.out_w} : Shape{p.batch, p.out_c, p.out_h, p.out_w};
    auto y = new_tensor(DType::Float, os);
    if (!y) return std::unexpected(y.error());
    conv_transpose2d((*x)->data<float>(), (*w)->data<float>(), b ? b->data<float>() : nullptr,
                     y->mutable_data<float>(), p, ctx.fused, ctx.pool);
    return one(std::move(y));
}

}  // namespace veilmark::rt::ops

/*
 * Implements the operators that rearrange, select, convert, resize or reduce tensor elements. A
 * kernel checks its operands, derives the output shape, obtains storage from new_tensor and fills
 * it, usually by mapping an output position to a source offset with row-major strides. Copies work
 * on raw bytes with the element size, so one loop serves all element types. Operators that change
 * only the shape go through reshaped_copy, which may take over the storage of operand 0 when the
 * context offers it; that operand must not be read afterwards. Large transposes, concatenations
 * and resizes are given the thread pool, while the other loops run on the calling thread.
 */
#include "runtime/ops/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/numeric.h"
#include "runtime/ops/resize.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// Gives write access to a tensor whose byte view is const. The callers here pass results they have
// just created, not operands, which other nodes may still read.
std::byte* bytes_of(Tensor& t) {
    return const_cast<std::byte*>(t.raw_bytes());
}

// Row-major strides in elements, built from the last axis backwards: [2, 3, 4] gives [12, 4, 1]. A
// rank-0 shape gives an empty list.
std::vector<std::size_t> strides_of(const Shape& s) {
    std::vector<std::size_t> st(s.size(), 1);
    for (std::size_t i = s.size(); i-- > 1;) st[i - 1] = st[i] * s[i];
    return st;
}

// Keeps the element order and changes the shape alone. The storage is moved instead of cloned only
// when the context offers this very tensor and the tensor owns its memory; a tensor that merely
// views memory owned elsewhere is cloned. The new shape must hold the same number of elements.
KernelResult reshaped_copy(const Tensor& x, Shape shape, KernelContext& ctx) {
    Tensor y =
        ctx.reusable_input == &x && x.is_owned() ? std::move(*ctx.reusable_input) : x.clone();
    if (!y.reshape(shape))
        return std::unexpected("cannot view " + shape_text(x.shape()) + " as " + shape_text(shape));
    return one(std::move(y));
}

// An omitted operand and one present but empty both come back as an empty list. A caller for which
// the two differ must test the operand itself, as squeeze_kernel does.
std::vector<std::int64_t> optional_ints(Inputs in, std::size_t i) {
    if (i >= in.size() || !in[i]) return {};
    return read_ints(*in[i]);
}

}  // namespace

// Resolves a requested shape in which -1 means "whatever is left" and 0 copies the input's axis at
// the same position, unless allow_zero makes it a real size of 0. For input [2, 3, 4] and request
// [0, -1], the 0 becomes 2, and the -1 becomes 24 / 2 = 12.
std::expected<Shape, std::string> reshape_target(const Shape& in,
                                                 std::span<const std::int64_t> spec,
                                                 bool allow_zero) {
    Shape out(spec.size());
    std::size_t known = 1;
    std::optional<std::size_t> infer;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] == -1) {
            if (infer) return std::unexpected(std::string("Reshape target has more than one -1"));
            // The position is remembered and left out of the product, because its size can be
            // computed only once the other sizes are known.
            infer = i;
            continue;
        }
        if (spec[i] < -1)
            return std::unexpected("Reshape target size " + std::to_string(spec[i]) +
                                   " is negative");
        if (spec[i] == 0 && !allow_zero) {
            if (i >= in.size())
                return std::unexpected(
                    std::string("Reshape target copies an axis the input does not have"));
            out[i] = in[i];
        } else {
            out[i] = static_cast<std::size_t>(spec[i]);
        }
        known *= out[i];
    }
    const std::size_t total = element_count(in).value_or(0);
    if (infer) {
        // With a known product of 0 any size would fit the open axis, so the request is refused;
        // this also prevents a division by zero. A remainder means the elements cannot fill the
        // shape.
        if (known == 0 || total % known != 0)
            return std::unexpected("cannot reshape " + shape_text(in) + " to the requested shape");
        out[*infer] = total / known;
    } else if (known != total) {
        return std::unexpected("cannot reshape " + shape_text(in) + " to " + shape_text(out));
    }
    return out;
}

// Output axis i is input axis perm[i]; without a perm the axes are reversed. The output is written
// in order, row by row along its last axis, while the source is read with permuted strides. As a
// row's source offset is computed from its number alone, rows can be processed in any order and on
// any thread.
KernelResult transpose_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "data");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    const std::size_t rank = xs.size();
    std::vector<std::size_t> perm(rank);
    const auto* s = op.settings_as<TransposeSettings>();
    if (s && s->perm) {
        perm = *s->perm;
        std::vector<bool> seen(rank, false);
        bool ok = perm.size() == rank;
        // The range test must come before seen[p] is read. With exactly rank entries, all in range
        // and none repeated, the list is a true permutation, which the indexing of xs and in_st
        // below relies on.
        for (std::size_t p : perm) ok = ok && p < rank && !seen[p] && (seen[p] = true);
        if (!ok)
            return std::unexpected("Transpose perm " + shape_text(perm) + " does not fit " +
                                   shape_text(xs));
    } else {
        for (std::size_t i = 0; i < rank; ++i) perm[i] = rank - 1 - i;
    }
    Shape os(rank);
    for (std::size_t i = 0; i < rank; ++i) os[i] = xs[perm[i]];
    auto y = new_tensor((*x)->dtype(), os);
    if (!y) return std::unexpected(y.error());
    const std::size_t es = dtype_size((*x)->dtype());
    const auto in_st = strides_of(xs);
    std::vector<std::size_t> src_st(rank);
    for (std::size_t i = 0; i < rank; ++i) src_st[i] = in_st[perm[i]];
    const std::byte* src = (*x)->raw_bytes();
    std::byte* dst = bytes_of(*y);
    // A scalar counts as one row of one element. An empty last axis gives zero rows, which also
    // avoids dividing by zero.
    const std::size_t inner = rank ? os[rank - 1] : 1, rows = inner ? y->size() / inner : 0;
    const std::size_t inner_st = rank ? src_st[rank - 1] : 1;
    auto body = [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            std::size_t off = 0, rem = r;
            // Splits the row number into indices of the outer axes, last one first, and sums their
            // source strides. For [2, 3, 4] with perm [2, 0, 1], src_st is [1, 12, 4]; row 5 gives
            // index 1 on axis 1 and 2 on axis 0, so the offset is 12 + 2 = 14, which is input
            // element (1, 0, 2).
            for (std::size_t d = rank - 1; d-- > 0;) {
                off += (rem % os[d]) * src_st[d];
                rem /= os[d];
            }
            std::byte* out = dst + r * inner * es;
            // Element sizes here are 4 bytes or 1 byte, so two loops cover the types. The 4-byte
            // one moves whole values instead of calling memcpy per element.
            if (es == 4) {
                const float* s4 = reinterpret_cast<const float*>(src) + off;
                float* d4 = reinterpret_cast<float*>(out);
                for (std::size_t j = 0; j < inner; ++j) d4[j] = s4[j * inner_st];
            } else {
                for (std::size_t j = 0; j < inner; ++j) out[j] = src[off + j * inner_st];
            }
        }
    };
    // A scalar is copied directly, since rank - 1 in the row loop would wrap around for rank 0.
    if (rank == 0) {
        std::memcpy(dst, src, es);
    } else if (ctx.pool && y->size() > 65536) {
        // The pool is used above 65536 elements, and the range size is chosen to hold about that
        // many: with rows of 1024 elements it is 64 rows. Rows longer than 65536 fall back to one
        // row per range.
        ctx.pool->parallel_ranges(
            rows, std::max<std::size_t>(1, 65536 / std::max<std::size_t>(inner, 1)), body);
    } else {
        body(0, rows);
    }
    return one(std::move(y));
}

KernelResult reshape_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "data");
    auto shape = need_input(in, 1, "shape");
    if (!x) return std::unexpected(x.error());
    if (!shape) return std::unexpected(shape.error());
    const auto* s = op.settings_as<ReshapeSettings>();
    const auto spec = read_ints(**shape);
    auto target = reshape_target((*x)->shape(), spec, s && s->allow_zero);
    if (!target) return std::unexpected(target.error());
    return reshaped_copy(**x, *target, ctx);
}

// Collapses the axes before the chosen one into the first output axis and the rest into the
// second. [2, 3, 4] with axis 1 gives [2, 12], and with axis -1 gives [6, 4].
KernelResult flatten_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "input");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    const auto* s = op.settings_as<AxisSettings>();
    const std::int64_t axis = s ? s->axis : 0;
    const auto r = static_cast<std::int64_t>(xs.size());
    // The axis may equal the rank, unlike in normalize_axis: every axis then goes to the first
    // size, and the second is the empty product 1.
    if (axis < -r || axis > r)
        return std::unexpected("Flatten axis " + std::to_string(axis) + " is outside " +
                               shape_text(xs));
    const std::size_t a = static_cast<std::size_t>(axis < 0 ? axis + r : axis);
    std::size_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < xs.size(); ++i) (i < a ? outer : inner) *= xs[i];
    return reshaped_copy(**x, {outer, inner}, ctx);
}

KernelResult squeeze_kernel(const Operator&, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "data");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    std::vector<bool> drop(xs.size(), false);
    const auto axes = optional_ints(in, 1);
    // The operand's presence is tested, not the list's length: an empty list of axes removes
    // nothing, whereas an omitted one removes all axes of size 1.
    if (in.size() > 1 && in[1]) {
        for (std::int64_t a : axes) {
            auto n = normalize_axis(a, xs.size());
            if (!n) return std::unexpected("Squeeze: " + n.error());
            // Only axes of size 1 can go without changing the number of elements. Naming one twice
            // is harmless, since it sets the same flag again.
            if (xs[*n] != 1)
                return std::unexpected("Squeeze of axis " + std::to_string(*n) + " of size " +
                                       std::to_string(xs[*n]));
            drop[*n] = true;
        }
    } else {
        for (std::size_t i = 0; i < xs.size(); ++i) drop[i] = xs[i] == 1;
    }
    Shape os;
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (!drop[i]) os.push_back(xs[i]);
    return reshaped_copy(**x, os, ctx);
}

KernelResult unsqueeze_kernel(const Operator&, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "data");
    auto axes_t = need_input(in, 1, "axes");
    if (!x) return std::unexpected(x.error());
    if (!axes_t) return std::unexpected(axes_t.error());
    const Shape& xs = (*x)->shape();
    const auto axes = read_ints(**axes_t);
    // The axes refer to positions in the result, so they are normalized against the result's rank.
    // For [3, 4] with axes [0, -1] the rank is 4, -1 means position 3, and the shape becomes [1,
    // 3, 4, 1].
    const std::size_t rank = xs.size() + axes.size();
    std::vector<bool> add(rank, false);
    for (std::int64_t a : axes) {
        auto n = normalize_axis(a, rank);
        if (!n) return std::unexpected("Unsqueeze: " + n.error());
        // A repeated axis would leave fewer inserted positions than counted in rank, and the loop
        // that fills os would then read past the end of xs.
        if (add[*n]) return std::unexpected(std::string("Unsqueeze names an axis twice"));
        add[*n] = true;
    }
    Shape os;
    std::size_t k = 0;
    for (std::size_t i = 0; i < rank; ++i) os.push_back(add[i] ? 1 : xs[k++]);
    return reshaped_copy(**x, os, ctx);
}

KernelResult identity_kernel(const Operator&, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "input");
    if (!x) return std::unexpected(x.error());
    // Passing the tensor on without a copy has the same two conditions as in reshaped_copy: it is
    // the offered operand and it owns its storage.
    if (ctx.reusable_input == *x && (*x)->is_owned()) return one(std::move(*ctx.reusable_input));
    return one((*x)->clone());
}

// Joins the present operands along one axis and skips omitted ones. Types and all other sizes must
// match the first operand. The output consists of `outer` rows, each made of one stretch per
// operand, so the work reduces to a list of independent memory copies.
KernelResult concat_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    std::vector<const Tensor*> parts;
    for (const Tensor* t : in)
        if (t) parts.push_back(t);
    if (parts.empty()) return std::unexpected(std::string("Concat needs at least one input"));
    const auto* s = op.settings_as<ConcatSettings>();
    const Shape& first = parts[0]->shape();
    auto axis = normalize_axis(s ? s->axis : 0, first.size());
    if (!axis) return std::unexpected("Concat: " + axis.error());
    Shape os = first;
    // Starts at zero because the loop adds up the sizes along this axis, the first operand's
    // included.
    os[*axis] = 0;
    for (const Tensor* t : parts) {
        const Shape& ts = t->shape();
        bool ok = t->dtype() == parts[0]->dtype() && ts.size() == first.size();
        for (std::size_t i = 0; ok && i < ts.size(); ++i) ok = i == *axis || ts[i] == first[i];
        if (!ok)
            return std::unexpected("Concat of " + shape_text(first) + " and " + shape_text(ts) +
                                   " along axis " + std::to_string(*axis));
        os[*axis] += ts[*axis];
    }
    auto y = new_tensor(parts[0]->dtype(), os);
    if (!y) return std::unexpected(y.error());
    const std::size_t es = dtype_size(parts[0]->dtype());
    std::size_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < *axis; ++i) outer *= os[i];
    for (std::size_t i = *axis + 1; i < os.size(); ++i) inner *= os[i];
    std::byte* dst = bytes_of(*y);
    const std::size_t out_row = os[*axis] * inner * es;
    // Feature maps joined along channels are tens of megabytes: the copies are cut into pieces
    // of about 256 KiB that the pool shares.
    struct Piece {
        const std::byte* src;
        std::byte* dst;
        std::size_t bytes;
    };
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    std::vector<Piece> pieces;
    std::size_t offset = 0;
    for (const Tensor* t : parts) {
        const std::size_t row = t->shape()[*axis] * inner * es;
        for (std::size_t o = 0; o < outer; ++o)
            for (std::size_t b = 0; b < row; b += kPiece)
                pieces.push_back({t->raw_bytes() + o * row + b, dst + o * out_row + offset + b,
                                  std::min(kPiece, row - b)});
        // The next operand starts this many bytes further into each output row; pieces therefore
        // never overlap and can be copied concurrently.
        offset += row;
    }
    auto copy = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            std::memcpy(pieces[i].dst, pieces[i].src, pieces[i].bytes);
    };
    if (ctx.pool)
        ctx.pool->parallel_ranges(pieces.size(), 4, copy);
    else
        copy(0, pieces.size());
    return one(std::move(y));
}

// Cuts the input along one axis into consecutive parts, with sizes from operand 1 when given, else
// into equal parts. The count then comes from the settings, or from how many results the node asks
// for.
KernelResult split_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "input");
    if (!x) return std::unexpected(x.error());
    const auto* s = op.settings_as<SplitSettings>();
    const Shape& xs = (*x)->shape();
    auto axis = normalize_axis(s ? s->axis : 0, xs.size());
    if (!axis) return std::unexpected("Split: " + axis.error());
    const std::size_t total = xs[*axis];
    std::vector<std::size_t> sizes;
    if (in.size() > 1 && in[1]) {
        for (std::int64_t v : read_ints(*in[1])) {
            if (v < 0) return std::unexpected(std::string("Split sizes must not be negative"));
            sizes.push_back(static_cast<std::size_t>(v));
        }
        if (std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}) != total)
            return std::unexpected("Split sizes do not add up to " + std::to_string(total));
    } else {
        const std::int64_t parts =
            s && s->num_outputs ? *s->num_outputs : static_cast<std::int64_t>(ctx.output_count);
        if (parts <= 0) return std::unexpected(std::string("Split into no parts"));
        // The part size is rounded up and the last parts take what remains: 7 into 3 gives 3, 3,
        // 1, and 4 into 3 gives 2, 2, 0. Taking the minimum with `left` keeps the subtraction from
        // wrapping below zero.
        const std::size_t n = static_cast<std::size_t>(parts), each = (total + n - 1) / n;
        for (std::size_t i = 0, left = total; i < n; ++i) {
            sizes.push_back(std::min(each, left));
            left -= sizes.back();
        }
    }
    std::size_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < *axis; ++i) outer *= xs[i];
    for (std::size_t i = *axis + 1; i < xs.size(); ++i) inner *= xs[i];
    const std::size_t es = dtype_size((*x)->dtype());
    Outputs out;
    std::size_t start = 0;
    for (std::size_t part : sizes) {
        Shape os = xs;
        os[*axis] = part;
        auto y = new_tensor((*x)->dtype(), os);
        if (!y) return std::unexpected(y.error());
        // One copy per outer row. For a [2, 7] input split 3, 3, 1 along axis 1, the second part
        // starts at 3, so its second row is read from element 1 * 7 + 3 = 10 and written at
        // element 3.
        for (std::size_t o = 0; o < outer; ++o)
            std::memcpy(bytes_of(*y) + o * part * inner * es,
                        (*x)->raw_bytes() + (o * total + start) * inner * es, part * inner * es);
        start += part;
        out.push_back(std::move(*y));
    }
    return out;
}

// Turns start, end and step into a first index, a step and a count for each axis, then copies
// element by element. Axes that are not named keep first index 0, step 1 and full length. If an
// axis is named twice, the later entry replaces the earlier one.
KernelResult slice_kernel(const Operator&, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "data");
    auto st = need_input(in, 1, "starts");
    auto en = need_input(in, 2, "ends");
    if (!x) return std::unexpected(x.error());
    if (!st) return std::unexpected(st.error());
    if (!en) return std::unexpected(en.error());
    const Shape& xs = (*x)->shape();
    const auto starts = read_ints(**st), ends = read_ints(**en);
    auto axes = optional_ints(in, 3), steps = optional_ints(in, 4);
    // Without axes the entries apply to the leading axes in order, and without steps each step is
    // 1. This must precede the length check, which compares the filled-in lists.
    if (axes.empty()) {
        axes.resize(starts.size());
        std::iota(axes.begin(), axes.end(), 0);
    }
    if (steps.empty()) steps.assign(starts.size(), 1);
    if (ends.size() != starts.size() || axes.size() != starts.size() ||
        steps.size() != starts.size())
        return std::unexpected(std::string("Slice starts, ends, axes and steps differ in length"));
    const std::size_t rank = xs.size();
    std::vector<std::int64_t> begin(rank, 0), step(rank, 1);
    Shape os = xs;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto a = normalize_axis(axes[i], rank);
        if (!a) return std::unexpected("Slice: " + a.error());
        const auto dim = static_cast<std::int64_t>(xs[*a]);
        const std::int64_t sp = steps[i];
        if (sp == 0) return std::unexpected(std::string("Slice step must not be 0"));
        // A negative index counts from the end once; the clamp then brings anything still out of
        // range to the nearest bound, so out-of-range starts and ends shorten the slice instead of
        // failing.
        auto clampi = [&](std::int64_t v, std::int64_t lo, std::int64_t hi) {
            if (v < 0) v += dim;
            return std::clamp(v, lo, hi);
        };
        std::int64_t b, e;
        if (sp > 0) {
            b = clampi(starts[i], 0, dim);
            e = clampi(ends[i], 0, dim);
        } else {
            // Walking backwards, the end is exclusive on the low side, so the bounds are -1 and
            // dim - 1. With dim 5, step -1, start -1 and end -6, b is 4 and e is -1, which takes
            // all five elements in reverse.
            b = clampi(starts[i], -1, dim - 1);
            e = clampi(ends[i], -1, dim - 1);
        }
        // The count is the distance divided by the step, rounded up. From 1 to 8 in steps of 3 it
        // is (7 + 2) / 3 = 3, for indices 1, 4 and 7. An end that does not lie ahead in the step's
        // direction gives an empty axis.
        const std::int64_t n = sp > 0 ? (e > b ? (e - b + sp - 1) / sp : 0)
                                      : (b > e ? (b - e + (-sp) - 1) / (-sp) : 0);
        begin[*a] = b;
        step[*a] = sp;
        os[*a] = static_cast<std::size_t>(n);
    }
    auto y = new_tensor((*x)->dtype(), os);
    if (!y) return std::unexpected(y.error());
    const std::size_t es = dtype_size((*x)->dtype());
    const auto in_st = strides_of(xs);
    std::vector<std::size_t> idx(rank, 0);
    std::byte* dst = bytes_of(*y);
    for (std::size_t e = 0; e < y->size(); ++e) {
        // The offset is signed because a negative step is subtracted from the first index:
        // reversing five elements, output index 1 reads 4 + 1 * -1 = 3.
        std::int64_t off = 0;
        for (std::size_t d = 0; d < rank; ++d)
            off += (begin[d] + static_cast<std::int64_t>(idx[d]) * step[d]) *
                   static_cast<std::int64_t>(in_st[d]);
        std::memcpy(dst + e * es, (*x)->raw_bytes() + off * static_cast<std::int64_t>(es), es);
        // Advances the index like an odometer, last axis fastest, so that idx always describes
        // output element e.
        for (std::size_t d = rank; d-- > 0;) {
            if (++idx[d] < os[d]) break;
            idx[d] = 0;
        }
    }
    return one(std::move(y));
}

// Returns the input's sizes from start up to but not including end as an int32 vector; the
// elements themselves are not read. For [2, 3, 5, 7] with start -2 the result is [5, 7].
KernelResult shape_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "data");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    const auto r = static_cast<std::int64_t>(xs.size());
    const auto* s = op.settings_as<ShapeSettings>();
    std::int64_t b = s && s->start ? *s->start : 0, e = s && s->end ? *s->end : r;
    if (b < 0) b += r;
    if (e < 0) e += r;
    // Both bounds are clamped after negative ones are shifted, so a range beyond the rank is
    // shortened, and a start at or past the end yields an empty vector.
    b = std::clamp<std::int64_t>(b, 0, r);
    e = std::clamp<std::int64_t>(e, 0, r);
    std::vector<std::int32_t> dims;
    for (std::int64_t i = b; i < e; ++i)
        dims.push_back(clamp_to<std::int32_t>(xs[static_cast<std::size_t>(i)]));
    return one(Tensor::from_values<std::int32_t>({dims.size()}, dims));
}

// Picks slices along one axis. The indexed axis is replaced by the whole shape of the indices:
// data [3, 4] gathered along axis 1 with indices of shape [2, 5] gives [3, 2, 5]. The copy treats
// the indices as a flat list, which matches their row-major order.
KernelResult gather_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "data");
    auto ix = need_input(in, 1, "indices");
    if (!x) return std::unexpected(x.error());
    if (!ix) return std::unexpected(ix.error());
    const auto* s = op.settings_as<AxisSettings>();
    const Shape& xs = (*x)->shape();
    auto axis = normalize_axis(s ? s->axis : 0, xs.size());
    if (!axis) return std::unexpected("Gather: " + axis.error());
    const auto indices = read_ints(**ix);
    const auto dim = static_cast<std::int64_t>(xs[*axis]);
    Shape os(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(*axis));
    os.insert(os.end(), (*ix)->shape().begin(), (*ix)->shape().end());
    os.insert(os.end(), xs.begin() + static_cast<std::ptrdiff_t>(*axis) + 1, xs.end());
    auto y = new_tensor((*x)->dtype(), os);
    if (!y) return std::unexpected(y.error());
    std::size_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < *axis; ++i) outer *= xs[i];
    for (std::size_t i = *axis + 1; i < xs.size(); ++i) inner *= xs[i];
    const std::size_t es = dtype_size((*x)->dtype()), row = inner * es;
    std::byte* dst = bytes_of(*y);
    for (std::size_t o = 0; o < outer; ++o)
        for (std::size_t k = 0; k < indices.size(); ++k) {
            std::int64_t i = indices[k];
            if (i < 0) i += dim;
            // The check follows the shift of negative indices, so the valid range is -dim to dim -
            // 1. It must precede the copy, where the index becomes an unsigned source offset.
            if (i < 0 || i >= dim)
                return std::unexpected("Gather index " + std::to_string(indices[k]) +
                                       " is outside an axis of size " + std::to_string(dim));
            std::memcpy(dst + (o * indices.size() + k) * row,
                        (*x)->raw_bytes() +
                            (o * static_cast<std::size_t>(dim) + static_cast<std::size_t>(i)) * row,
                        row);
        }
    return one(std::move(y));
}

namespace {
// Converts element by element, with the source type taken from the tensor and the target type from
// the template. The caller must provide room for x.size() values of To.
template <class To>
void cast_values(const Tensor& x, To* out) {
    // Only float to integer needs the helper that drops the fraction. Between integer types the
    // value wraps modulo the target's width, so an int32 of 300 becomes 44 as uint8.
    auto conv = [](auto v) -> To {
        if constexpr (std::is_floating_point_v<To>)
            return static_cast<To>(v);
        else if constexpr (std::is_floating_point_v<decltype(v)>)
            return trunc_to<To>(v);
        else
            return static_cast<To>(v);
    };
    const std::size_t n = x.size();
    switch (x.dtype()) {
        case DType::Float:
            for (std::size_t i = 0; i < n; ++i) out[i] = conv(x.data<float>()[i]);
            break;
        case DType::Int32:
            for (std::size_t i = 0; i < n; ++i) out[i] = conv(x.data<std::int32_t>()[i]);
            break;
        case DType::Int8:
            for (std::size_t i = 0; i < n; ++i) out[i] = conv(x.data<std::int8_t>()[i]);
            break;
        case DType::UInt8:
            for (std::size_t i = 0; i < n; ++i) out[i] = conv(x.data<std::uint8_t>()[i]);
            break;
    }
}
}  // namespace

KernelResult cast_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "input");
    if (!x) return std::unexpected(x.error());
    const auto* s = op.settings_as<CastSettings>();
    // The result type falls back to int32 when the operator carries no settings. The same variable
    // selects both the allocation and the pointer type below, which must agree.
    const DType to = s ? s->to : DType::Int32;
    auto y = new_tensor(to, (*x)->shape());
    if (!y) return std::unexpected(y.error());
    switch (to) {
        case DType::Float:
            cast_values((**x), y->mutable_data<float>());
            break;
        case DType::Int32:
            cast_values((**x), y->mutable_data<std::int32_t>());
            break;
        case DType::Int8:
            cast_values((**x), y->mutable_data<std::int8_t>());
            break;
        case DType::UInt8:
            cast_values((**x), y->mutable_data<std::uint8_t>());
            break;
    }
    return one(std::move(y));
}

// The operand's values, not its shape, are the sizes of the result. An empty list therefore gives
// a scalar. The fill value's type decides the result's type, and without settings the result is
// int32 zeros.
KernelResult constant_of_shape_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "input");
    if (!x) return std::unexpected(x.error());
    Shape os;
    for (std::int64_t d : read_ints(**x)) {
        // Must come before the cast, which would turn -1 into an enormous unsigned size.
        if (d < 0) return std::unexpected(std::string("ConstantOfShape with a negative size"));
        os.push_back(static_cast<std::size_t>(d));
    }
    const auto* s = op.settings_as<ConstantOfShapeSettings>();
    const bool is_float = s && std::holds_alternative<float>(s->value);
    auto y = new_tensor(is_float ? DType::Float : DType::Int32, os);
    if (!y) return std::unexpected(y.error());
    if (is_float)
        std::ranges::fill(y->mutable_values<float>(), std::get<float>(s->value));
    else
        std::ranges::fill(y->mutable_values<std::int32_t>(),
                          s ? std::get<std::int32_t>(s->value) : 0);
    return one(std::move(y));
}

// Repeats the input along axes of size 1 to fit the requested shape. The two shapes broadcast in
// both directions, so a requested 1 keeps the input's size: [3] expanded to [1] stays [3].
KernelResult expand_kernel(const Operator&, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "input");
    auto sh = need_input(in, 1, "shape");
    if (!x) return std::unexpected(x.error());
    if (!sh) return std::unexpected(sh.error());
    Shape want;
    for (std::int64_t d : read_ints(**sh)) {
        if (d < 0) return std::unexpected(std::string("Expand with a negative size"));
        want.push_back(static_cast<std::size_t>(d));
    }
    auto os = broadcast_shapes((*x)->shape(), want);
    if (!os) return std::unexpected("Expand: " + os.error());
    auto y = new_tensor((*x)->dtype(), *os);
    if (!y) return std::unexpected(y.error());
    const std::size_t rank = os->size(), es = dtype_size((*x)->dtype());
    const Shape& xs = (*x)->shape();
    std::vector<std::size_t> st(rank, 0);
    for (std::size_t i = xs.size(), run = 1; i-- > 0;) {
        // A stride of 0 makes each index of a broadcast axis read the same source element, and
        // axes the input lacks keep the 0 they were created with. For [3, 1] expanded to [2, 3, 4]
        // the strides are [0, 1, 0].
        st[i + rank - xs.size()] = xs[i] == 1 ? 0 : run;
        run *= xs[i];
    }
    std::vector<std::size_t> idx(rank, 0);
    std::byte* dst = bytes_of(*y);
    for (std::size_t e = 0; e < y->size(); ++e) {
        std::size_t off = 0;
        for (std::size_t d = 0; d < rank; ++d) off += idx[d] * st[d];
        std::memcpy(dst + e * es, (*x)->raw_bytes() + off * es, es);
        for (std::size_t d = rank; d-- > 0;) {
            if (++idx[d] < (*os)[d]) break;
            idx[d] = 0;
        }
    }
    return one(std::move(y));
}

// Produces start, start + delta and so on, stopping before limit. Float and integer operands have
// separate paths, and the integer path gives an int32 result whichever integer type came in.
KernelResult range_kernel(const Operator&, Inputs in, KernelContext&) {
    const Tensor* t[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = need_input(in, i, i == 0 ? "start" : (i == 1 ? "limit" : "delta"));
        if (!v) return std::unexpected(v.error());
        if ((*v)->size() != 1)
            return std::unexpected(std::string("Range operands must be single values"));
        t[i] = *v;
    }
    // Start, limit and delta share one element type; a file may claim otherwise.
    if (t[1]->dtype() != t[0]->dtype() || t[2]->dtype() != t[0]->dtype()) {
        return std::unexpected(std::string("Range operands must have one element type"));
    }
    if (t[0]->dtype() == DType::Float) {
        const float start = t[0]->data<float>()[0], limit = t[1]->data<float>()[0],
                    delta = t[2]->data<float>()[0];
        if (delta == 0.0f) return std::unexpected(std::string("Range delta must not be 0"));
        // The length is the distance over the step, rounded up and not below 0: from 0 to 1 in
        // steps of 0.3 it is 4. It is computed in double to lose less precision than float would.
        const double count = std::max(std::ceil((static_cast<double>(limit) - start) / delta), 0.0);
        // Written as a negated comparison so that a NaN length, from a NaN operand for example, is
        // refused too. The cast to an integer below needs a finite value.
        if (!(count < 1e9)) return std::unexpected(std::string("Range is too long"));
        // The values are built in a vector and not through new_tensor, so the byte limit has to be
        // applied here, before the vector is allocated.
        if (auto refused = allocation_refused(static_cast<std::size_t>(count) * sizeof(float)))
            return std::unexpected(*refused);
        std::vector<float> v(static_cast<std::size_t>(count));
        // Multiplying by the index instead of adding delta repeatedly keeps rounding errors from
        // building up along the range.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = start + static_cast<float>(i) * delta;
        return one(Tensor::from_values<float>({v.size()}, v));
    }
    const std::int64_t start = read_ints(*t[0])[0], limit = read_ints(*t[1])[0],
                       delta = read_ints(*t[2])[0];
    if (delta == 0) return std::unexpected(std::string("Range delta must not be 0"));
    // Integer form of rounding up, with the correction following the sign of delta. From 0 to 10
    // by 3 it is (10 + 3 - 1) / 3 = 4; from 10 to 0 by -3 it is (-10 - 3 + 1) / -3 = 4. A step
    // pointing away from limit gives 0 values.
    const std::int64_t count =
        std::max<std::int64_t>((limit - start + delta + (delta > 0 ? -1 : 1)) / delta, 0);
    if (count > 1000000000) return std::unexpected(std::string("Range is too long"));
    if (auto refused = allocation_refused(static_cast<std::size_t>(count) * sizeof(std::int32_t)))
        return std::unexpected(*refused);
    std::vector<std::int32_t> v(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>(start + static_cast<std::int64_t>(i) * delta);
    return one(Tensor::from_values<std::int32_t>({v.size()}, v));
}

// Builds the output by mapping each of its positions back to the input and choosing what to store
// where the position lies outside. Negative amounts crop: they shrink the output and shift the
// mapping.
KernelResult pad_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "data");
    auto pt = need_input(in, 1, "pads");
    if (!x) return std::unexpected(x.error());
    if (!pt) return std::unexpected(pt.error());
    const auto* s = op.settings_as<PadSettings>();
    const bool reflect = s && s->mode == PadMode::Reflect;
    const Shape& xs = (*x)->shape();
    const std::size_t rank = xs.size();
    const auto raw = read_ints(**pt);
    auto axes = optional_ints(in, 3);
    if (axes.empty()) {
        axes.resize(rank);
        std::iota(axes.begin(), axes.end(), 0);
    }
    if (raw.size() != 2 * axes.size())
        return std::unexpected("Pad has " + std::to_string(raw.size()) + " amounts for " +
                               std::to_string(axes.size()) + " axes");
    std::vector<std::int64_t> pb(rank, 0), pe(rank, 0);
    for (std::size_t i = 0; i < axes.size(); ++i) {
        auto a = normalize_axis(axes[i], rank);
        if (!a) return std::unexpected("Pad: " + a.error());
        // The amounts list all beginnings first and then all ends. For two axes, [1, 2, 3, 4]
        // means 1 before and 3 after on the first axis, and 2 before and 4 after on the second.
        pb[*a] = raw[i];
        pe[*a] = raw[i + axes.size()];
    }
    Shape os(rank);
    for (std::size_t d = 0; d < rank; ++d) {
        const std::int64_t n = static_cast<std::int64_t>(xs[d]) + pb[d] + pe[d];
        if (n < 0) return std::unexpected(std::string("Pad removes more than the axis holds"));
        // A reflection mirrors around the edge element without repeating it, so an axis of n
        // elements can supply at most n - 1. Within that limit one reflection always lands inside
        // the axis. An empty axis with no padding is allowed through.
        if (reflect &&
            (pb[d] >= static_cast<std::int64_t>(xs[d]) ||
             pe[d] >= static_cast<std::int64_t>(xs[d])) &&
            (pb[d] > 0 || pe[d] > 0))
            return std::unexpected(std::string("reflect padding must be smaller than the axis"));
        os[d] = static_cast<std::size_t>(n);
    }
    auto y = new_tensor((*x)->dtype(), os);
    if (!y) return std::unexpected(y.error());
    const std::size_t es = dtype_size((*x)->dtype());
    // Without a single-element value operand the padding is zero bytes. Four bytes suffice for the
    // largest element type, and the type check ahead of the copy ensures that the value has the
    // data's size.
    std::byte fill[4] = {};
    if (in.size() > 2 && in[2] && in[2]->size() == 1) {
        if (in[2]->dtype() != (*x)->dtype())
            return std::unexpected(std::string("Pad value type differs from the data"));
        std::memcpy(fill, in[2]->raw_bytes(), es);
    }
    const auto in_st = strides_of(xs);
    std::vector<std::size_t> idx(rank, 0);
    std::byte* dst = bytes_of(*y);
    for (std::size_t e = 0; e < y->size(); ++e) {
        std::int64_t off = 0;
        bool inside = true;
        for (std::size_t d = 0; d < rank; ++d) {
            std::int64_t i = static_cast<std::int64_t>(idx[d]) - pb[d];
            const auto n = static_cast<std::int64_t>(xs[d]);
            if (i < 0 || i >= n) {
                if (!reflect) {
                    // For constant padding one outside axis settles the element, so the other axes
                    // are skipped and the partial offset is not used.
                    inside = false;
                    break;
                }
                // Mirrors around the first or last element. With n = 4, index -2 becomes 2 and
                // index 5 becomes 6 - 5 = 1, so [a, b, c, d] padded by 2 on both sides reads c, b,
                // a, b, c, d, c, b.
                i = i < 0 ? -i : 2 * (n - 1) - i;
            }
            off += i * static_cast<std::int64_t>(in_st[d]);
        }
        std::memcpy(dst + e * es,
                    inside ? (*x)->raw_bytes() + off * static_cast<std::int64_t>(es) : fill, es);
        for (std::size_t d = rank; d-- > 0;) {
            if (++idx[d] < os[d]) break;
            idx[d] = 0;
        }
    }
    return one(std::move(y));
}

// Spreads groups of bs * bs channels over bs x bs blocks of pixels: with block 2, [1, 8, 3, 3]
// becomes [1, 2, 6, 6]. The loops run over output pixels and look up the source channel and
// position for each.
KernelResult depth_to_space_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_input(in, 0, "input");
    if (!x) return std::unexpected(x.error());
    const auto* s = op.settings_as<DepthToSpaceSettings>();
    // Missing settings give block size 0, which the next check refuses; s can therefore be
    // dereferenced further down.
    const std::size_t bs = s ? s->block_size : 0;
    const Shape& xs = (*x)->shape();
    if (xs.size() != 4 || bs == 0 || xs[1] % (bs * bs) != 0)
        return std::unexpected("DepthToSpace with block " + std::to_string(bs) + " cannot take " +
                               shape_text(xs));
    const std::size_t n = xs[0], c = xs[1] / (bs * bs), h = xs[2], w = xs[3];
    auto y = new_tensor((*x)->dtype(), {n, c, h * bs, w * bs});
    if (!y) return std::unexpected(y.error());
    const std::size_t es = dtype_size((*x)->dtype());
    const bool crd = s->mode == DepthToSpaceMode::ColumnRowDepth;
    std::byte* dst = bytes_of(*y);
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t ch = 0; ch < c; ++ch)
            for (std::size_t yy = 0; yy < h * bs; ++yy)
                for (std::size_t xx = 0; xx < w * bs; ++xx) {
                    const std::size_t by = yy % bs, bx = xx % bs;
                    // The modes differ in which channel index varies fastest. With block 2, two
                    // output channels, ch = 1, by = 1 and bx = 0, the column-row-depth order reads
                    // channel 4 + 2 + 0 = 6, the other one channel 2 * 2 + 1 = 5.
                    const std::size_t src_c =
                        crd ? ch * bs * bs + by * bs + bx : (by * bs + bx) * c + ch;
                    const std::size_t src = ((b * xs[1] + src_c) * h + yy / bs) * w + xx / bs;
                    const std::size_t out = ((b * c + ch) * h * bs + yy) * w * bs + xx;
                    std::memcpy(dst + out * es, (*x)->raw_bytes() + src * es, es);
                }
    return one(std::move(y));
}

// Settles the output size and scales, then treats the leading axes as a batch of planes for
// resize_planes. Sizes take precedence over scales when both are given, and an empty operand
// counts as absent.
KernelResult resize_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    const auto* s = op.settings_as<ResizeSettings>();
    const Shape& xs = (*x)->shape();
    const std::size_t rank = xs.size();
    if (rank < 2) return std::unexpected("Resize needs at least two axes, got " + shape_text(xs));
    Shape os = xs;
    std::vector<float> scales(rank, 1.0f);
    const Tensor* sizes = in.size() > 3 ? in[3] : nullptr;
    const Tensor* sc = in.size() > 2 ? in[2] : nullptr;
    if (sizes && sizes->size() > 0) {
        const auto v = read_ints(*sizes);
        if (v.size() != rank)
            return std::unexpected("Resize sizes " + shape_text(sizes->shape()) + " do not fit " +
                                   shape_text(xs));
        for (std::size_t i = 0; i < rank; ++i) {
            if (v[i] < 0) return std::unexpected(std::string("Resize to a negative size"));
            os[i] = static_cast<std::size_t>(v[i]);
            // With explicit sizes the scale is derived from the ratio; an empty input axis gets 1
            // to avoid dividing by zero.
            scales[i] = xs[i] ? static_cast<float>(os[i]) / static_cast<float>(xs[i]) : 1.0f;
        }
    } else if (sc && sc->size() > 0) {
        if (sc->dtype() != DType::Float || sc->size() != rank)
            return std::unexpected("Resize scales " + shape_text(sc->shape()) + " do not fit " +
                                   shape_text(xs));
        for (std::size_t i = 0; i < rank; ++i) {
            scales[i] = sc->data<float>()[i];
            // The negated form refuses NaN as well as zero and negative scales.
            if (!(scales[i] > 0.0f))
                return std::unexpected(std::string("Resize scales must be positive"));
            // Sizes are rounded down: 5 pixels at scale 1.5 give 7.
            os[i] = floor_to<std::size_t>(static_cast<float>(xs[i]) * scales[i]);
        }
    } else {
        return std::unexpected(std::string("Resize needs scales or sizes"));
    }
    // What counts is the resulting size, not the scale: a scale of 1.1 on a leading axis of 3
    // still gives 3 and is accepted.
    for (std::size_t i = 0; i + 2 < rank; ++i)
        if (os[i] != xs[i])
            return std::unexpected(
                std::string("Resize of axes other than the last two is not supported"));
    auto y = new_tensor(DType::Float, os);
    if (!y) return std::unexpected(y.error());
    ResizeParams p;
    if (s) {
        p.mode = s->mode == veilmark::rt::ResizeMode::Linear ? ops::ResizeMode::Linear
                                                             : ops::ResizeMode::Nearest;
        p.coord = static_cast<CoordMode>(s->coord_mode);
        p.nearest = static_cast<ops::NearestMode>(s->nearest_mode);
    }
    // These are the requested scales, not ratios recomputed from the rounded sizes: in the case of
    // 5 pixels becoming 7, 1.5 is passed on and not 1.4.
    p.scale_h = scales[rank - 2];
    p.scale_w = scales[rank - 1];
    std::size_t planes = 1;
    for (std::size_t i = 0; i + 2 < rank; ++i) planes *= xs[i];
    // An empty input is an error only if output pixels are wanted, since there would be nothing to
    // sample them from.
    if (y->size() > 0 && (xs[rank - 2] == 0 || xs[rank - 1] == 0))
        return std::unexpected(std::string("Resize of an empty image"));
    resize_planes((*x)->data<float>(), planes, xs[rank - 2], xs[rank - 1], y->mutable_data<float>(),
                  os[rank - 2], os[rank - 1], p, ctx.pool);
    return one(std::move(y));
}

// Walks the input once and folds each element into the accumulator of its output position, then
// finishes the accumulators in a second pass. Accumulating in double limits the rounding error of
// long sums. An operator not named in the switch is summed, which is also how ReduceMean gets its
// total.
KernelResult reduce_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_float(in, 0, "data");
    if (!x) return std::unexpected(x.error());
    const auto* s = op.settings_as<ReduceSettings>();
    const Shape& xs = (*x)->shape();
    const std::size_t rank = xs.size();
    std::vector<bool> reduce(rank, false);
    std::vector<std::int64_t> axes;
    if (s && s->axes)
        axes.assign(s->axes->begin(), s->axes->end());
    else
        axes = optional_ints(in, 1);
    // No axes at all means reducing over every axis, so the result holds a single element.
    if (axes.empty()) std::fill(reduce.begin(), reduce.end(), true);
    for (std::int64_t a : axes) {
        auto n = normalize_axis(a, rank);
        if (!n) return std::unexpected(std::string(op.name()) + ": " + n.error());
        reduce[*n] = true;
    }
    const bool keep = s && s->keep_dims;
    Shape os, kept_shape;
    for (std::size_t d = 0; d < rank; ++d) {
        if (!reduce[d])
            os.push_back(xs[d]);
        else if (keep)
            os.push_back(1);
        // This shape keeps reduced axes as 1 even when they are dropped from the result, so that
        // its strides line up with the input's axes. The element count is the same either way.
        kept_shape.push_back(reduce[d] ? 1 : xs[d]);
    }
    auto y = new_tensor(DType::Float, os);
    if (!y) return std::unexpected(y.error());
    const OperatorType t = op.type();
    // Each start value is neutral for its operation. It is also what a reduction over no elements
    // returns: minus infinity for a maximum, 1 for a product and 0 for a sum.
    const double init = t == OperatorType::ReduceMax    ? -std::numeric_limits<double>::infinity()
                        : t == OperatorType::ReduceMin  ? std::numeric_limits<double>::infinity()
                        : t == OperatorType::ReduceProd ? 1.0
                                                        : 0.0;
    std::vector<double> acc(y->size(), init);
    const auto out_st = strides_of(kept_shape);
    std::vector<std::size_t> idx(rank, 0);
    const float* src = (*x)->data<float>();
    for (std::size_t e = 0; e < (*x)->size(); ++e) {
        std::size_t o = 0;
        // Skipping the reduced axes sends elements that differ only there to one accumulator. For
        // [2, 3, 4] reduced over axis 1 the strides are [4, 4, 1], so (1, 2, 3) goes to 4 + 3 = 7.
        for (std::size_t d = 0; d < rank; ++d)
            if (!reduce[d]) o += idx[d] * out_st[d];
        const double v = src[e];
        double& a = acc[o];
        switch (t) {
            case OperatorType::ReduceMax:
                // A NaN is taken as soon as it appears and then stays, because later comparisons
                // with it are false. The minimum below works the same way.
                a = (v > a || std::isnan(v)) ? v : a;
                break;
            case OperatorType::ReduceMin:
                a = (v < a || std::isnan(v)) ? v : a;
                break;
            case OperatorType::ReduceProd:
                a *= v;
                break;
            case OperatorType::ReduceL2:
            case OperatorType::ReduceSumSquare:
                a += v * v;
                break;
            default:
                a += v;
                break;
        }
        for (std::size_t d = rank; d-- > 0;) {
            if (++idx[d] < xs[d]) break;
            idx[d] = 0;
        }
    }
    // The number of input elements behind each output element, which ReduceMean divides by. If a
    // reduced axis is empty it is 0, and the mean becomes NaN.
    std::size_t count = 1;
    for (std::size_t d = 0; d < rank; ++d)
        if (reduce[d]) count *= xs[d];
    float* dst = y->mutable_data<float>();
    for (std::size_t i = 0; i < acc.size(); ++i) {
        double v = acc[i];
        if (t == OperatorType::ReduceMean)
            v = count ? v / static_cast<double>(count) : std::numeric_limits<double>::quiet_NaN();
        // The root is taken once over the finished sum of squares; ReduceSumSquare shares the
        // accumulation but stops before this step.
        if (t == OperatorType::ReduceL2) v = std::sqrt(v);
        dst[i] = static_cast<float>(v);
    }
    return one(std::move(y));
}

// Finds the index of the largest or smallest element along one axis and returns it as int32. The
// keep_dims setting changes only the result's shape, not the order in which results are written.
KernelResult arg_reduce_kernel(const Operator& op, Inputs in, KernelContext&) {
    auto x = need_float(in, 0, "data");
    if (!x) return std::unexpected(x.error());
    const auto* s = op.settings_as<ArgReduceSettings>();
    const Shape& xs = (*x)->shape();
    auto axis = normalize_axis(s ? s->axis : 0, xs.size());
    if (!axis) return std::unexpected(std::string(op.name()) + ": " + axis.error());
    const std::size_t n = xs[*axis];
    // An empty axis has no element to point at, and index 0 would be a false answer.
    if (n == 0) return std::unexpected(std::string(op.name()) + " over an empty axis");
    Shape os = xs;
    if (s && s->keep_dims)
        os[*axis] = 1;
    else
        os.erase(os.begin() + static_cast<std::ptrdiff_t>(*axis));
    std::size_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < *axis; ++i) outer *= xs[i];
    for (std::size_t i = *axis + 1; i < xs.size(); ++i) inner *= xs[i];
    auto y = new_tensor(DType::Int32, os);
    if (!y) return std::unexpected(y.error());
    const bool is_max = op.type() == OperatorType::ArgMax;
    const float* src = (*x)->data<float>();
    std::int32_t* dst = y->mutable_data<std::int32_t>();
    for (std::size_t o = 0; o < outer; ++o)
        for (std::size_t i = 0; i < inner; ++i) {
            // Neighbours along the axis lie `inner` elements apart. For [2, 3, 4] and axis 1,
            // inner is 4, so the candidates for o = 1, i = 2 are elements 14, 18 and 22.
            const float* p = src + o * n * inner + i;
            std::size_t best = 0;
            // The first extreme value wins, as in the operator's definition without
            // select_last_index.
            for (std::size_t j = 1; j < n; ++j)
                if (is_max ? p[j * inner] > p[best * inner] : p[j * inner] < p[best * inner])
                    best = j;
            // Comparisons with NaN are false, so a NaN is chosen only if it stands at index 0,
            // where nothing later can replace it.
            dst[o * inner + i] = static_cast<std::int32_t>(best);
        }
    return one(std::move(y));
}

}  // namespace veilmark::rt::ops

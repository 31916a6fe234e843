/*
 * Gives the operator kernels their common groundwork: operand checks, shape arithmetic, and the
 * creation of result tensors under a byte limit. A kernel fetches operands through need_input or
 * need_float, derives a shape, calls new_tensor and wraps the result with one; failures travel
 * back as display text. The limit and the recycling pool are thread-local values that the two
 * scope classes set and restore, so they affect tensors created on the same thread only and the
 * scopes must end in reverse order of creation.
 */
#include "runtime/ops/kernel.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/numeric.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {

std::string shape_text(std::span<const std::size_t> shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    return s + "]";
}

// An operand can be absent in two ways, past the end of the list or as a null entry; both give the
// same error, so callers may dereference a successful result.
std::expected<const Tensor*, std::string> need_input(Inputs in, std::size_t i, const char* what) {
    if (i >= in.size() || in[i] == nullptr)
        return std::unexpected(std::string("missing input ") + what);
    return in[i];
}

std::expected<const Tensor*, std::string> need_float(Inputs in, std::size_t i, const char* what) {
    auto t = need_input(in, i, what);
    if (t && (*t)->dtype() != DType::Float)
        return std::unexpected(std::string("input ") + what + " must be f32, not " +
                               dtype_name((*t)->dtype()));
    return t;
}

std::vector<std::int64_t> read_ints(const Tensor& t) {
    std::vector<std::int64_t> v(t.size());
    switch (t.dtype()) {
        case DType::Int32:
            for (std::size_t i = 0; i < v.size(); ++i) v[i] = t.data<std::int32_t>()[i];
            break;
        case DType::Int8:
            for (std::size_t i = 0; i < v.size(); ++i) v[i] = t.data<std::int8_t>()[i];
            break;
        case DType::UInt8:
            for (std::size_t i = 0; i < v.size(); ++i) v[i] = t.data<std::uint8_t>()[i];
            break;
        case DType::Float:
            // Fractions are dropped toward zero, so 2.7 reads as 2 and -2.7 as -2.
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = trunc_to<std::int64_t>(t.data<float>()[i]);
            break;
    }
    return v;
}

std::expected<std::size_t, std::string> normalize_axis(std::int64_t axis, std::size_t rank) {
    const auto r = static_cast<std::int64_t>(rank);
    // For rank 3 the accepted range is -3 to 2, and -1 becomes 2. With rank 0 the range is empty,
    // so a scalar rejects every axis, 0 included.
    if (axis < -r || axis >= r)
        return std::unexpected("axis " + std::to_string(axis) + " is outside a tensor of " +
                               std::to_string(rank) + " axes");
    return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

std::expected<Shape, std::string> broadcast_shapes(const Shape& a, const Shape& b) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        // The shorter shape is treated as if padded with leading ones. For [3, 1] and [2, 1, 4]
        // the pairs are (1, 2), (3, 1) and (1, 4), giving [2, 3, 4].
        const std::size_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::size_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1)
            return std::unexpected("shapes " + shape_text(a) + " and " + shape_text(b) +
                                   " do not broadcast");
        // Taking the other size when one is 1, rather than the larger, lets an empty axis win: 1
        // against 0 gives 0.
        out[i] = da == 1 ? db : da;
    }
    return out;
}

namespace {
thread_local ThreadPool* tl_reuse_pool = nullptr;
thread_local std::size_t tl_max_bytes = kMaxTensorBytes;
}  // namespace

AllocationLimit::AllocationLimit(std::size_t max_bytes) : previous_(tl_max_bytes) {
    // Taking the minimum means a nested scope can tighten the limit but not loosen the one around
    // it.
    tl_max_bytes = std::min(max_bytes, tl_max_bytes);
}
AllocationLimit::~AllocationLimit() {
    tl_max_bytes = previous_;
}

std::optional<std::string> allocation_refused(std::size_t bytes) {
    if (bytes <= tl_max_bytes) return std::nullopt;
    return "a result of " + std::to_string(bytes) + " bytes is larger than the limit of " +
           std::to_string(tl_max_bytes);
}

TensorReuseScope::TensorReuseScope(ThreadPool* pool) : previous_(tl_reuse_pool) {
    tl_reuse_pool = pool;
}
TensorReuseScope::~TensorReuseScope() {
    tl_reuse_pool = previous_;
}

// The element and byte counts are overflow-checked first, then held against the limit, and only
// then is storage taken. The contents are unset, or left over from a recycled tensor, so the
// caller must write each element.
std::expected<Tensor, std::string> new_tensor(DType dtype, Shape shape) {
    const auto count = element_count(shape);
    const auto bytes = count ? checked_mul(*count, dtype_size(dtype)) : std::nullopt;
    if (!bytes) return std::unexpected("tensor shape " + shape_text(shape) + " is too large");
    if (auto refused = allocation_refused(static_cast<std::size_t>(*bytes)))
        return std::unexpected(*refused);
    if (tl_reuse_pool)
        if (auto t = tl_reuse_pool->reuse(dtype, shape)) return std::move(*t);
    auto t = Tensor::uninitialized(dtype, std::move(shape));
    // Large results are fresh memory that the kernel is about to write in full: asking for huge
    // pages before the first touch costs one fault per 2 MiB instead of one per 4 KiB, which on
    // some virtual machines is most of a convolution's time.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (t && t->byte_size() >= 2 * kHuge) {
        const auto begin = reinterpret_cast<std::uintptr_t>(t->raw_bytes());
        // The range is rounded inward to whole 2 MiB pages, so memory outside the tensor is not
        // advised. A 5 MiB tensor starting 1 MiB past a boundary gets advice for the 4 MiB from
        // offset 1 to 5. The result of madvise is ignored because it is a hint.
        const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t last = (begin + t->byte_size()) & ~(kHuge - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    return t;
}

std::optional<Activation> activation_of(const Operator& op) {
    switch (op.type()) {
        case OperatorType::Relu:
            return Activation{ActKind::Relu};
        case OperatorType::Sigmoid:
            return Activation{ActKind::Sigmoid};
        case OperatorType::Tanh:
            return Activation{ActKind::Tanh};
        case OperatorType::HardSwish:
            return Activation{ActKind::HardSwish};
        case OperatorType::LeakyRelu:
            // Without its settings the slope is unknown, so no activation is returned rather than
            // one with a default slope.
            if (const auto* s = op.settings_as<AlphaSettings>())
                return Activation{ActKind::LeakyRelu, s->alpha};
            return std::nullopt;
        case OperatorType::HardSigmoid:
            if (const auto* s = op.settings_as<HardSigmoidSettings>())
                return Activation{ActKind::HardSigmoid, s->alpha, s->beta};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

KernelResult one(std::expected<Tensor, std::string> t) {
    if (!t) return std::unexpected(t.error());
    Outputs out;
    out.push_back(std::move(*t));
    return out;
}

}  // namespace veilmark::rt::ops

// Pointwise operators: unary maths and activations, broadcasting arithmetic and comparisons,
// Where and the variadic Min/Max/Sum/Mean.
#include "runtime/ops/elementwise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/ops/kernel.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// Elements per parallel range, 32768; work up to this size stays on the calling thread.
constexpr std::size_t kGrain = 1 << 15;

// With a pool, fn may run on several threads at once and must write only within the range it is
// given. Without one it is called once with the whole range, even when n is 0, so it has to accept
// an empty range.
void for_ranges(ThreadPool* pool, std::size_t n, std::size_t grain,
                const std::function<void(std::size_t, std::size_t)>& fn) {
    if (pool && n > grain)
        pool->parallel_ranges(n, grain, fn);
    else
        fn(0, n);
}

// Broadcast layout of two operands against the output: dims merged where both operands
// broadcast the same way, so the inner loop runs as long as possible.
struct BroadcastPlan {
    // The three lists have equal length and at least one entry, the last being the inner loop. A
    // stride of 0 repeats the operand along that dim.
    std::vector<std::size_t> dims, sa, sb;  // per merged dim: size and each operand's stride
};

// For an output of [2, 3, 4] with a the same shape and b = [4], the first two dims both broadcast
// b and merge into 6. The plan is dims {6, 4}, sa {4, 1}, sb {0, 1}. `out` must be the broadcast
// shape of a and b.
BroadcastPlan plan_broadcast(const Shape& out, const Shape& a, const Shape& b) {
    const std::size_t rank = out.size();
    auto aligned = [&](const Shape& s, std::size_t i) {
        // Shapes line up at the right, and the leading dims a shorter one lacks count as 1.
        return i < rank - s.size() ? 1 : s[i - (rank - s.size())];
    };
    BroadcastPlan p;
    int prev_key = -1;
    for (std::size_t i = 0; i < rank; ++i) {
        // Dims of size 1 add nothing to the walk. Skipping them without touching prev_key lets the
        // dims on either side still merge.
        if (out[i] == 1) continue;
        const bool ab = aligned(a, i) == 1, bb = aligned(b, i) == 1;
        // Bit 0 says that a is repeated along this dim, bit 1 that b is. Neighbours with the same
        // key can be walked as one longer dim.
        const int key = (ab ? 1 : 0) | (bb ? 2 : 0);
        if (key == prev_key) {
            p.dims.back() *= out[i];
        } else {
            p.dims.push_back(out[i]);
            p.sa.push_back(ab ? 0 : 1);
            p.sb.push_back(bb ? 0 : 1);
            prev_key = key;
        }
    }
    // A scalar, or an output whose dims are all 1, still needs one entry, because binary_loop
    // takes the last dim as its inner loop.
    if (p.dims.empty()) {
        p.dims.push_back(1);
        p.sa.push_back(1);
        p.sb.push_back(1);
    }
    // Turn the 0/1 flags into element strides of each operand.
    std::size_t ra = 1, rb = 1;
    // Goes from the innermost dim outwards, and an operand's running size grows only over dims it
    // really has. For a = [5, 1, 4] and b = [1, 6, 1] the result is sa {4, 0, 1} and sb {0, 1, 0}.
    for (std::size_t i = p.dims.size(); i-- > 0;) {
        const std::size_t da = p.sa[i] ? p.dims[i] : 1, db = p.sb[i] ? p.dims[i] : 1;
        p.sa[i] = p.sa[i] ? ra : 0;
        p.sb[i] = p.sb[i] ? rb : 0;
        ra *= da;
        rb *= db;
    }
    return p;
}

// Runs the last merged dim as a tight inner loop and splits the product of the other dims, the
// rows, among threads. A plan with one merged dim is a single row and stays on the calling thread.
// The element types of both operands and the result may differ, as comparisons and the mixed Pow
// need.
template <class A, class B, class R, class F>
void binary_loop(const A* a, const B* b, R* out, const BroadcastPlan& p, F f, ThreadPool* pool) {
    const std::size_t inner = p.dims.back(), ia = p.sa.back(), ib = p.sb.back();
    std::size_t rows = 1;
    for (std::size_t i = 0; i + 1 < p.dims.size(); ++i) rows *= p.dims[i];
    // Turns the grain from elements into rows: an inner length of 1000 gives 32 rows per range.
    // The inner maximum avoids dividing by an empty dim, and the outer one keeps the grain from
    // being 0 for very long rows.
    for_ranges(pool, rows, std::max<std::size_t>(1, kGrain / std::max<std::size_t>(inner, 1)),
               [&](std::size_t r0, std::size_t r1) {
                   for (std::size_t r = r0; r < r1; ++r) {
                       // The offsets are worked out afresh from the row number, so a thread can
                       // start at any row. With dims {5, 6, 4} and the strides {4, 0} and {0, 1},
                       // row 8 has indices 1 and 2, so oa = 4 and ob = 2.
                       std::size_t oa = 0, ob = 0, rem = r;
                       for (std::size_t d = p.dims.size() - 1; d-- > 0;) {
                           const std::size_t idx = rem % p.dims[d];
                           rem /= p.dims[d];
                           oa += idx * p.sa[d];
                           ob += idx * p.sb[d];
                       }
                       const A* pa = a + oa;
                       const B* pb = b + ob;
                       // The output is dense and in row order, so its offset needs no strides.
                       R* po = out + r * inner;
                       // The innermost stride is either 0 or 1. Giving each combination its own
                       // loop keeps the stride out of the loop body, where it would get in the way
                       // of vectorising.
                       if (ia == 1 && ib == 1) {
                           for (std::size_t j = 0; j < inner; ++j) po[j] = f(pa[j], pb[j]);
                       } else if (ia == 1) {
                           // The repeated operand is read once, before the loop.
                           const B vb = pb[0];
                           for (std::size_t j = 0; j < inner; ++j) po[j] = f(pa[j], vb);
                       } else if (ib == 1) {
                           const A va = pa[0];
                           for (std::size_t j = 0; j < inner; ++j) po[j] = f(va, pb[j]);
                       } else {
                           for (std::size_t j = 0; j < inner; ++j) po[j] = f(pa[0], pb[0]);
                       }
                   }
               });
}

template <class T>
T wrap_add(T a, T b) {
    // Signed overflow is undefined in C++, so integers are added as unsigned and wrap around:
    // 2147483647 + 1 gives -2147483648.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    else
        return a + b;
}
template <class T>
T wrap_sub(T a, T b) {
    // Wraps like wrap_add: 0 - (-2147483648) gives -2147483648.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    else
        return a - b;
}
template <class T>
T wrap_mul(T a, T b) {
    // Keeps the low 32 bits of the product: 65536 * 65536 gives 0.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    else
        return a * b;
}
template <class T>
T safe_div(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        // Integer division by zero, or the one overflowing quotient, gives 0 rather than a trap.
        if (b == 0 || (a == std::numeric_limits<T>::min() && b == -1)) return 0;
        // Integer quotients are cut towards zero, so -7 / 2 is -3.
        return a / b;
    } else {
        // Floats follow the usual rules: 1 / 0 is infinity and 0 / 0 is NaN.
        return a / b;
    }
}

// The result has the operands' type, and T has to match that type for both; binary_pair checks
// this before it picks the instantiation.
template <class T>
KernelResult arithmetic(OperatorType type, const Tensor& a, const Tensor& b, const Shape& shape,
                        ThreadPool* pool) {
    auto out = new_tensor(a.dtype(), shape);
    if (!out) return std::unexpected(out.error());
    const BroadcastPlan p = plan_broadcast(shape, a.shape(), b.shape());
    const T* pa = a.data<T>();
    const T* pb = b.data<T>();
    T* po = out->mutable_data<T>();
    switch (type) {
        case OperatorType::Add:
            // Each operator hands binary_loop its own lambda, so the operator is chosen once per
            // call and not once per element.
            binary_loop(
                pa, pb, po, p, [](T x, T y) { return wrap_add<T>(x, y); }, pool);
            break;
        case OperatorType::Sub:
            binary_loop(
                pa, pb, po, p, [](T x, T y) { return wrap_sub<T>(x, y); }, pool);
            break;
        case OperatorType::Mul:
            binary_loop(
                pa, pb, po, p, [](T x, T y) { return wrap_mul<T>(x, y); }, pool);
            break;
        case OperatorType::Div:
            binary_loop(
                pa, pb, po, p, [](T x, T y) { return safe_div<T>(x, y); }, pool);
            break;
        case OperatorType::Pow:
            binary_loop(
                pa, pb, po, p,
                [](T x, T y) {
                    // A double holds every 32-bit integer exactly, so the operands lose nothing on
                    // the way in. The result is cut towards zero: 2 to the power -1 is 0.5 and
                    // becomes 0.
                    if constexpr (std::is_integral_v<T>)
                        return static_cast<T>(
                            std::pow(static_cast<double>(x), static_cast<double>(y)));
                    else
                        return std::pow(x, y);
                },
                pool);
            break;
        case OperatorType::Min:
            binary_loop(
                pa, pb, po, p,
                [](T x, T y) {
                    // std::min alone would return whichever operand comes first when one is NaN,
                    // since the comparison is false. The test makes the result NaN in either
                    // order.
                    if constexpr (std::is_floating_point_v<T>)
                        if (std::isnan(x) || std::isnan(y))
                            return std::numeric_limits<T>::quiet_NaN();
                    return std::min(x, y);
                },
                pool);
            break;
        case OperatorType::Max:
            binary_loop(
                pa, pb, po, p,
                [](T x, T y) {
                    // As for Min, a NaN in either operand wins.
                    if constexpr (std::is_floating_point_v<T>)
                        if (std::isnan(x) || std::isnan(y))
                            return std::numeric_limits<T>::quiet_NaN();
                    return std::max(x, y);
                },
                pool);
            break;
        default:
            return std::unexpected(std::string("no arithmetic for ") +
                                   std::string(operator_type_name(type)));
    }
    return one(std::move(out));
}

template <class T>
KernelResult comparison(OperatorType type, const Tensor& a, const Tensor& b, const Shape& shape,
                        ThreadPool* pool) {
    // Whatever the operand type, the result is one byte per element, 1 for true and 0 for false.
    auto out = new_tensor(DType::UInt8, shape);
    if (!out) return std::unexpected(out.error());
    const BroadcastPlan p = plan_broadcast(shape, a.shape(), b.shape());
    const T* pa = a.data<T>();
    const T* pb = b.data<T>();
    std::uint8_t* po = out->mutable_data<std::uint8_t>();
    auto run = [&](auto f) { binary_loop(pa, pb, po, p, f, pool); };
    switch (type) {
        case OperatorType::Equal:
            // For floats a NaN equals nothing, itself included, and the four ordered comparisons
            // below are false for it as well.
            run([](T x, T y) -> std::uint8_t { return x == y; });
            break;
        case OperatorType::Less:
            run([](T x, T y) -> std::uint8_t { return x < y; });
            break;
        case OperatorType::Greater:
            run([](T x, T y) -> std::uint8_t { return x > y; });
            break;
        case OperatorType::LessOrEqual:
            run([](T x, T y) -> std::uint8_t { return x <= y; });
            break;
        case OperatorType::GreaterOrEqual:
            run([](T x, T y) -> std::uint8_t { return x >= y; });
            break;
        default:
            return std::unexpected(std::string("no comparison for ") +
                                   std::string(operator_type_name(type)));
    }
    return one(std::move(out));
}

std::expected<void, std::string> same_dtype(const Tensor& a, const Tensor& b) {
    if (a.dtype() != b.dtype())
        return std::unexpected(std::string("operands of different types ") + dtype_name(a.dtype()) +
                               " and " + dtype_name(b.dtype()));
    return {};
}

// Shared by the two-operand kernel and by each step of variadic_kernel. The broadcast shape is
// settled first, then the one mixed-type case, then the type check, and last the dispatch on the
// element type.
KernelResult binary_pair(OperatorType type, const Tensor& a, const Tensor& b, ThreadPool* pool) {
    auto shape = broadcast_shapes(a.shape(), b.shape());
    if (!shape) return std::unexpected(shape.error());
    const bool compare = type == OperatorType::Equal || type == OperatorType::Less ||
                         type == OperatorType::Greater || type == OperatorType::LessOrEqual ||
                         type == OperatorType::GreaterOrEqual;
    // A float base with an integer exponent is the only pair of different types accepted, so it
    // has to be handled before same_dtype would refuse it.
    if (type == OperatorType::Pow && a.dtype() == DType::Float && b.dtype() == DType::Int32) {
        auto out = new_tensor(DType::Float, *shape);
        if (!out) return std::unexpected(out.error());
        binary_loop(
            a.data<float>(), b.data<std::int32_t>(), out->mutable_data<float>(),
            plan_broadcast(*shape, a.shape(), b.shape()),
            [](float x, std::int32_t y) { return std::pow(x, static_cast<float>(y)); }, pool);
        return one(std::move(out));
    }
    if (auto ok = same_dtype(a, b); !ok) return std::unexpected(ok.error());
    switch (a.dtype()) {
        case DType::Float:
            return compare ? comparison<float>(type, a, b, *shape, pool)
                           : arithmetic<float>(type, a, b, *shape, pool);
        case DType::Int32:
            return compare ? comparison<std::int32_t>(type, a, b, *shape, pool)
                           : arithmetic<std::int32_t>(type, a, b, *shape, pool);
        // Bytes can be compared but not computed with: arithmetic on them leaves the switch and
        // ends in the error below, as it does for Int8.
        case DType::UInt8:
            if (compare) return comparison<std::uint8_t>(type, a, b, *shape, pool);
            break;
        case DType::Int8:
            if (compare) return comparison<std::int8_t>(type, a, b, *shape, pool);
            break;
    }
    return std::unexpected(std::string(operator_type_name(type)) + " is not supported for " +
                           dtype_name(a.dtype()));
}

}  // namespace

// One element of any unary operator. What alpha and beta mean depends on the type: a slope for
// LeakyRelu, the slope and offset for HardSigmoid, the lower and upper bound for Clip.
float unary_value(OperatorType type, float x, const UnaryParams& p) {
    switch (type) {
        case OperatorType::Abs:
            return std::fabs(x);
        case OperatorType::Neg:
            return -x;
        case OperatorType::Sqrt:
            return std::sqrt(x);
        case OperatorType::Exp:
            return std::exp(x);
        case OperatorType::Log:
            return std::log(x);
        case OperatorType::Erf:
            return std::erf(x);
        case OperatorType::Reciprocal:
            return 1.0f / x;
        case OperatorType::Relu:
            // NaN fails the comparison and becomes 0, whereas LeakyRelu and Elu below let it
            // through.
            return x > 0.0f ? x : 0.0f;
        case OperatorType::LeakyRelu:
            return x >= 0.0f ? x : x * p.alpha;
        case OperatorType::Elu:
            return x >= 0.0f ? x : p.alpha * (std::exp(x) - 1.0f);
        case OperatorType::Sigmoid:
            return sigmoid(x);
        case OperatorType::Tanh:
            return std::tanh(x);
        case OperatorType::HardSigmoid:
            return std::clamp(p.alpha * x + p.beta, 0.0f, 1.0f);
        case OperatorType::HardSwish:
            // Ramps from 0 at x = -3 to x itself at x = 3; x = 1.5 gives 1.5 * 0.75 = 1.125.
            return x * std::clamp(x / 6.0f + 0.5f, 0.0f, 1.0f);
        case OperatorType::Clip:
            // The lower bound is applied first, so if the bounds cross the upper one wins: a
            // minimum of 5 with a maximum of 2 gives 2.
            return std::isnan(x) ? x : std::min(std::max(x, p.alpha), p.beta);
        case OperatorType::Softplus:
            // Both branches equal log(1 + exp(x)), but the exponent is never positive, so exp
            // cannot overflow. In single precision exp(100) is infinite, while this form gives
            // 100.
            return x > 0.0f ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
        case OperatorType::Gelu:
            if (p.tanh_gelu) {
                // The square root of 2 / pi, from the tanh approximation of GELU; the exact form
                // below scales x by 1 / sqrt(2).
                const float k = 0.7978845608028654f;
                return 0.5f * x * (1.0f + std::tanh(k * (x + 0.044715f * x * x * x)));
            }
            return 0.5f * x * (1.0f + std::erf(x * 0.7071067811865476f));
        case OperatorType::Floor:
            return std::floor(x);
        case OperatorType::Ceil:
            return std::ceil(x);
        case OperatorType::Round:
            // Follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5
            // gives 4, where std::round would give 3 and 4.
            return std::nearbyint(x);
        case OperatorType::Sin:
            return std::sin(x);
        case OperatorType::Cos:
            return std::cos(x);
        case OperatorType::Tan:
            return std::tan(x);
        case OperatorType::Asin:
            return std::asin(x);
        case OperatorType::Acos:
            return std::acos(x);
        case OperatorType::Atan:
            return std::atan(x);
        case OperatorType::Sign:
            // Zero and NaN are returned as they are, so the sign of a negative zero is kept.
            return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : x);
        default:
            // A type not listed returns its input unchanged and reports no error, so callers must
            // pass only types handled above.
            return x;
    }
}

// Gathers the operator's parameters into one struct, so the element loops need not look at the
// settings. Fields that no setting fills keep the defaults of UnaryParams.
std::expected<UnaryParams, std::string> unary_params(const Operator& op, Inputs in) {
    UnaryParams p;
    if (auto* s = op.settings_as<AlphaSettings>()) p.alpha = s->alpha;
    if (auto* s = op.settings_as<HardSigmoidSettings>()) {
        p.alpha = s->alpha;
        p.beta = s->beta;
    }
    if (auto* s = op.settings_as<GeluSettings>())
        p.tanh_gelu = s->approximate == GeluApproximation::Tanh;
    if (op.type() == OperatorType::Clip) {
        // Clip takes its bounds from inputs 1 and 2, not from settings. Starting at the infinities
        // means an absent bound has no effect.
        p.alpha = -std::numeric_limits<float>::infinity();
        p.beta = std::numeric_limits<float>::infinity();
        for (std::size_t i = 1; i <= 2; ++i) {
            if (i >= in.size() || !in[i]) continue;
            // One element is enough whatever the rank, so both a scalar and a [1] tensor will do.
            if (in[i]->size() != 1 || in[i]->dtype() != DType::Float)
                return std::unexpected(std::string(i == 1 ? "Clip minimum" : "Clip maximum") +
                                       " must be one f32 value");
            (i == 1 ? p.alpha : p.beta) = in[i]->data<float>()[0];
        }
    }
    return p;
}

KernelResult unary_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    auto x = need_input(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    const Tensor& t = **x;
    // These four have an exact integer form. Other operators on Int32 fall through to the float
    // check and are refused.
    if (t.dtype() == DType::Int32 &&
        (op.type() == OperatorType::Abs || op.type() == OperatorType::Neg ||
         op.type() == OperatorType::Relu || op.type() == OperatorType::Sign)) {
        auto out = new_tensor(DType::Int32, t.shape());
        if (!out) return std::unexpected(out.error());
        const std::int32_t* s = t.data<std::int32_t>();
        std::int32_t* d = out->mutable_data<std::int32_t>();
        for (std::size_t i = 0; i < t.size(); ++i) {
            // In 64 bits the negation of -2147483648 can be represented. The cast at the end wraps
            // it back to 32 bits, so Abs and Neg of that value return it unchanged.
            const std::int64_t v = s[i];
            std::int64_t r = v;
            if (op.type() == OperatorType::Abs) r = v < 0 ? -v : v;
            if (op.type() == OperatorType::Neg) r = -v;
            if (op.type() == OperatorType::Relu) r = v < 0 ? 0 : v;
            if (op.type() == OperatorType::Sign) r = (v > 0) - (v < 0);
            d[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
        }
        return one(std::move(out));
    }
    if (t.dtype() != DType::Float)
        return std::unexpected(std::string(op.name()) + " needs f32 input, not " +
                               dtype_name(t.dtype()));
    // Parameters are resolved before the output is allocated, so a bad Clip bound fails early.
    auto params = unary_params(op, in);
    if (!params) return std::unexpected(params.error());
    auto out = new_tensor(DType::Float, t.shape());
    if (!out) return std::unexpected(out.error());
    apply_unary(op.type(), *params, t.data<float>(), out->mutable_data<float>(), t.size(),
                ctx.pool);
    return one(std::move(out));
}

// Element i of dst depends only on element i of src, so the two may be the same array and the
// ranges can run in any order.
void apply_unary(OperatorType type, const UnaryParams& p, const float* src, float* dst,
                 std::size_t n, ThreadPool* pool) {
    for_ranges(pool, n, kGrain, [&](std::size_t b, std::size_t e) {
        // The type is looked at once per range. Relu and Sigmoid get their own loops, which spares
        // them the switch in unary_value for each element.
        switch (type) {
            case OperatorType::Relu:
                for (std::size_t i = b; i < e; ++i) dst[i] = src[i] > 0.0f ? src[i] : 0.0f;
                break;
            case OperatorType::Sigmoid:
                for (std::size_t i = b; i < e; ++i) dst[i] = sigmoid(src[i]);
                break;
            default:
                for (std::size_t i = b; i < e; ++i) dst[i] = unary_value(type, src[i], p);
        }
    });
}

KernelResult binary_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    auto a = need_input(in, 0, "A");
    if (!a) return std::unexpected(a.error());
    auto b = need_input(in, 1, "B");
    if (!b) return std::unexpected(b.error());
    return binary_pair(op.type(), **a, **b, ctx.pool);
}

// Min, Max, Sum and Mean over any number of operands.
KernelResult variadic_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    // Null entries are skipped, so operands may be absent anywhere in the list, and Mean divides
    // by the number present.
    std::vector<const Tensor*> args;
    for (const Tensor* t : in)
        if (t) args.push_back(t);
    if (args.empty()) return std::unexpected(std::string(op.name()) + " needs at least one input");
    // Sum and Mean both accumulate with Add; Mean is scaled once at the end.
    const OperatorType step = (op.type() == OperatorType::Sum || op.type() == OperatorType::Mean)
                                  ? OperatorType::Add
                                  : op.type();
    // Works on a copy so the caller's input is not changed; with one operand that copy is already
    // the result.
    Tensor acc = args[0]->clone();
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto r = binary_pair(step, acc, *args[i], ctx.pool);
        if (!r) return r;
        // The accumulator takes on the broadcast shape and can grow as it goes: [3] and then [2,
        // 3] gives [2, 3].
        acc = std::move((*r)[0]);
    }
    if (op.type() == OperatorType::Mean) {
        if (acc.dtype() != DType::Float)
            return std::unexpected(std::string("Mean needs f32 inputs"));
        // Scaling after the additions gives every operand the same weight: 1, 2 and 6 add up to 9
        // and give 3. Averaging pair by pair would favour the later ones.
        const float k = 1.0f / static_cast<float>(args.size());
        for (float& v : acc.mutable_values<float>()) v *= k;
    }
    return one(std::move(acc));
}

// Walks the output element by element on the calling thread, with offsets into the three inputs
// from their own broadcast strides.
KernelResult where_kernel(const Operator&, Inputs in, KernelContext&) {
    auto c = need_input(in, 0, "condition");
    auto x = need_input(in, 1, "X");
    auto y = need_input(in, 2, "Y");
    if (!c) return std::unexpected(c.error());
    if (!x) return std::unexpected(x.error());
    if (!y) return std::unexpected(y.error());
    // Only the two value inputs have to share a type; the condition may have another.
    if (auto ok = same_dtype(**x, **y); !ok) return std::unexpected(ok.error());
    // The three shapes are combined in two stages, so the condition can also widen the result.
    auto s1 = broadcast_shapes((*c)->shape(), (*x)->shape());
    if (!s1) return std::unexpected(s1.error());
    auto shape = broadcast_shapes(*s1, (*y)->shape());
    if (!shape) return std::unexpected(shape.error());
    auto out = new_tensor((*x)->dtype(), *shape);
    if (!out) return std::unexpected(out.error());
    // Elements are copied as blocks of esize bytes, so one loop serves every element type.
    const std::size_t rank = shape->size(), esize = dtype_size((*x)->dtype());
    auto strides = [&](const Shape& s) {
        // Strides count elements, not bytes. Dims the input lacks on the left, or has with size 1,
        // get 0 and so repeat: [3, 1] in an output of rank 3 gives {0, 1, 0}.
        std::vector<std::size_t> st(rank, 0);
        std::size_t run = 1;
        for (std::size_t i = s.size(); i-- > 0;) {
            const std::size_t oi = i + (rank - s.size());
            st[oi] = s[i] == 1 ? 0 : run;
            run *= s[i];
        }
        return st;
    };
    const auto sc = strides((*c)->shape()), sx = strides((*x)->shape()),
               sy = strides((*y)->shape());
    // The condition is converted to integers up front, so any nonzero value chooses X, whatever
    // its type.
    const std::vector<std::int64_t> cond = read_ints(**c);
    const std::byte* px = (*x)->raw_bytes();
    const std::byte* py = (*y)->raw_bytes();
    // `out` was allocated above and is not shared yet, so writing through the read-only byte view
    // touches nobody else's data.
    std::byte* po = const_cast<std::byte*>(out->raw_bytes());
    std::vector<std::size_t> idx(rank, 0);
    for (std::size_t e = 0; e < out->size(); ++e) {
        std::size_t oc = 0, ox = 0, oy = 0;
        for (std::size_t d = 0; d < rank; ++d) {
            oc += idx[d] * sc[d];
            ox += idx[d] * sx[d];
            oy += idx[d] * sy[d];
        }
        const std::byte* src = cond[oc] != 0 ? px + ox * esize : py + oy * esize;
        std::copy_n(src, esize, po + e * esize);
        // Counts idx up like an odometer, last dim fastest, in step with e: in a [2, 3] output {0,
        // 2} is followed by {1, 0}.
        for (std::size_t d = rank; d-- > 0;) {
            if (++idx[d] < (*shape)[d]) break;
            idx[d] = 0;
        }
    }
    return one(std::move(out));
}

}  // namespace veilmark::rt::ops

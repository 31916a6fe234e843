// Normalisations and the softmax family.
#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/ops/kernel.h"
#include "runtime/ops/nn.h"
#include "runtime/thread_pool.h"

namespace veilmark::rt::ops {
namespace {

// Fetches a float input that must hold one value per channel. Only the number of values is
// checked, so [1, c] passes as well as [c]. The pointer refers to the input tensor's own storage
// and is valid only as long as that is.
std::expected<const float*, std::string> per_channel(Inputs in, std::size_t i, const char* what,
                                                     std::size_t channels) {
    auto t = need_float(in, i, what);
    if (!t) return std::unexpected(t.error());
    if ((*t)->size() != channels)
        return std::unexpected(std::string(what) + " has " + std::to_string((*t)->size()) +
                               " values for " + std::to_string(channels) + " channels");
    return (*t)->data<float>();
}

}  // namespace

// Normalises with the mean and variance given as inputs; nothing is measured from X. The fused
// activation is applied as each value is written.
KernelResult batch_norm_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<NormalizationSettings>();
    const float eps = s ? s->epsilon : 0.0f;
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    if (xs.size() < 2)
        return std::unexpected("BatchNormalization needs a channel axis, got " + shape_text(xs));
    const std::size_t c = xs[1];
    auto scale = per_channel(in, 1, "scale", c);
    auto bias = per_channel(in, 2, "B", c);
    auto mean = per_channel(in, 3, "mean", c);
    auto var = per_channel(in, 4, "var", c);
    // All four lookups have run by now, and the first failure in input order is reported. The
    // lambda below dereferences them without a further check, so this must come first.
    for (auto* e : {&scale, &bias, &mean, &var})
        if (!*e) return std::unexpected(e->error());
    // For a two-axis input the loop adds nothing and each plane is a single value.
    std::size_t plane = 1;
    for (std::size_t i = 2; i < xs.size(); ++i) plane *= xs[i];
    auto y = new_tensor(DType::Float, xs);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    float* dst = y->mutable_data<float>();
    // One call handles one channel of one sample. With 3 channels, idx 4 is channel 1 of sample 1.
    // Calls write separate planes, so they can run in parallel in any order.
    auto run = [&](std::size_t idx) {
        const std::size_t ch = idx % c;
        const float k = (*scale)[ch] / std::sqrt((*var)[ch] + eps);
        // Normalising, scaling and shifting fold into one multiply and one add per value. With
        // scale 2, bias 1, mean 3, variance 4 and epsilon 0, k is 1 and b is -2: an input of 5
        // gives 3, the same as (5 - 3) / 2 * 2 + 1.
        const float b = (*bias)[ch] - (*mean)[ch] * k;
        for (std::size_t i = 0; i < plane; ++i)
            dst[idx * plane + i] = activate(src[idx * plane + i] * k + b, ctx.fused);
    };
    if (ctx.pool && xs[0] * c * plane > 65536)
        ctx.pool->parallel_for(xs[0] * c, run);
    else
        for (std::size_t i = 0; i < xs[0] * c; ++i) run(i);
    return one(std::move(y));
}

// Unlike batch normalisation, this takes the mean and variance from the data, separately for each
// channel of each sample, so a sample's result does not depend on the others in its batch.
KernelResult instance_norm_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<NormalizationSettings>();
    const float eps = s ? s->epsilon : 0.0f;
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    if (xs.size() < 3)
        return std::unexpected("InstanceNormalization needs spatial axes, got " + shape_text(xs));
    const std::size_t c = xs[1];
    auto scale = per_channel(in, 1, "scale", c);
    auto bias = per_channel(in, 2, "B", c);
    if (!scale) return std::unexpected(scale.error());
    if (!bias) return std::unexpected(bias.error());
    std::size_t plane = 1;
    for (std::size_t i = 2; i < xs.size(); ++i) plane *= xs[i];
    auto y = new_tensor(DType::Float, xs);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    float* dst = y->mutable_data<float>();
    auto run = [&](std::size_t idx) {
        const float* p = src + idx * plane;
        // The sums are kept in double because a float total over a large plane would lose the low
        // bits of each added value.
        double sum = 0.0;
        for (std::size_t i = 0; i < plane; ++i) sum += p[i];
        const double mean = plane ? sum / static_cast<double>(plane) : 0.0;
        double sq = 0.0;
        for (std::size_t i = 0; i < plane; ++i) sq += (p[i] - mean) * (p[i] - mean);
        // The variance divides by the number of values, not by one less. A plane of 1 and 3 has
        // mean 2 and variance 1, which gives -1 and 1 before scale and bias if epsilon is 0. An
        // empty plane takes 0 instead of dividing by zero.
        const double var = plane ? sq / static_cast<double>(plane) : 0.0;
        const float k = static_cast<float>((*scale)[idx % c] / std::sqrt(var + eps));
        const float b = (*bias)[idx % c] - static_cast<float>(mean) * k;
        for (std::size_t i = 0; i < plane; ++i) dst[idx * plane + i] = p[i] * k + b;
    };
    if (ctx.pool)
        ctx.pool->parallel_for(xs[0] * c, run);
    else
        for (std::size_t i = 0; i < xs[0] * c; ++i) run(i);
    return one(std::move(y));
}

// Normalises over all axes from the chosen one to the last, as one flat row of values. Each row
// gets its own mean and variance.
KernelResult layer_norm_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<LayerNormalizationSettings>();
    if (!s) return std::unexpected(std::string("LayerNormalization without its settings"));
    auto x = need_float(in, 0, "X");
    auto scale = need_float(in, 1, "Scale");
    if (!x) return std::unexpected(x.error());
    if (!scale) return std::unexpected(scale.error());
    const Tensor* bias = in.size() > 2 ? in[2] : nullptr;
    const Shape& xs = (*x)->shape();
    auto axis = normalize_axis(s->axis, xs.size());
    if (!axis) return std::unexpected("LayerNormalization: " + axis.error());
    // For a shape of [2, 3, 4], axis 1 gives 2 rows of 12 values and axis 2 gives 6 rows of 4.
    std::size_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < *axis; ++i) outer *= xs[i];
    for (std::size_t i = *axis; i < xs.size(); ++i) inner *= xs[i];
    // Scale is either one value per position in the row or a single value for all. Other
    // broadcastable shapes are refused: with rows of 12, a scale of [3, 1] has only 3 values.
    if ((*scale)->size() != inner && (*scale)->size() != 1)
        return std::unexpected("LayerNormalization scale " + shape_text((*scale)->shape()) +
                               " does not match " + std::to_string(inner) + " normalised values");
    // The bias is optional, and a null entry counts as absent. Its type is checked here because it
    // does not go through need_float.
    if (bias && (bias->dtype() != DType::Float || (bias->size() != inner && bias->size() != 1)))
        return std::unexpected("LayerNormalization bias " + shape_text(bias->shape()) +
                               " does not match");
    auto y = new_tensor(DType::Float, xs);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    const float* sc = (*scale)->data<float>();
    const float* bi = bias ? bias->data<float>() : nullptr;
    const bool sc1 = (*scale)->size() == 1, bi1 = bias && bias->size() == 1;
    float* dst = y->mutable_data<float>();
    auto run = [&](std::size_t r) {
        const float* p = src + r * inner;
        float mean = 0.0f;
        for (std::size_t i = 0; i < inner; ++i) mean += p[i];
        mean /= static_cast<float>(inner);
        // This needs a second pass, since the deviations can only be taken once the row's mean is
        // final.
        float var = 0.0f;
        for (std::size_t i = 0; i < inner; ++i) var += (p[i] - mean) * (p[i] - mean);
        var /= static_cast<float>(inner);
        const float inv = 1.0f / std::sqrt(var + s->epsilon);
        for (std::size_t i = 0; i < inner; ++i) {
            float v = (p[i] - mean) * inv * sc[sc1 ? 0 : i];
            if (bi) v += bi[bi1 ? 0 : i];
            dst[r * inner + i] = v;
        }
    };
    if (ctx.pool && outer * inner > 65536)
        ctx.pool->parallel_for(outer, run);
    else
        for (std::size_t r = 0; r < outer; ++r) run(r);
    return one(std::move(y));
}

// Turns each line of values along the axis into probabilities, or into their logarithms for
// LogSoftmax.
KernelResult softmax_kernel(const Operator& op, Inputs in, KernelContext& ctx) {
    const auto* s = op.settings_as<AxisSettings>();
    const bool log = op.type() == OperatorType::LogSoftmax;
    auto x = need_float(in, 0, "X");
    if (!x) return std::unexpected(x.error());
    const Shape& xs = (*x)->shape();
    auto axis = normalize_axis(s ? s->axis : 0, xs.size());
    if (!axis) return std::unexpected(std::string(op.name()) + ": " + axis.error());
    std::size_t outer = 1, inner = 1;
    const std::size_t n = xs[*axis];
    for (std::size_t i = 0; i < *axis; ++i) outer *= xs[i];
    for (std::size_t i = *axis + 1; i < xs.size(); ++i) inner *= xs[i];
    auto y = new_tensor(DType::Float, xs);
    if (!y) return std::unexpected(y.error());
    const float* src = (*x)->data<float>();
    float* dst = y->mutable_data<float>();
    auto run = [&](std::size_t idx) {
        // A line's values lie `inner` apart. For shape [2, 3, 4] and axis 1, idx 5 gives o = 1 and
        // i = 1, so the line covers elements 13, 17 and 21. If inner is 0 there are no lines, and
        // this division is not reached.
        const std::size_t o = idx / inner, i = idx % inner;
        const float* p = src + o * n * inner + i;
        float* q = dst + o * n * inner + i;
        float mx = -std::numeric_limits<float>::infinity();
        // Subtracting the maximum leaves the result unchanged but keeps the exponentials of finite
        // inputs at 1 or below. Without it, two inputs of 1000 would both overflow and give
        // infinity over infinity.
        for (std::size_t j = 0; j < n; ++j) mx = std::max(mx, p[j * inner]);
        float sum = 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            const float e = std::exp(p[j * inner] - mx);
            sum += e;
            if (!log) q[j * inner] = e;
        }
        if (log) {
            const float ls = std::log(sum);
            // Working from the inputs avoids the logarithm of a vanished exponential: a value 200
            // below the maximum has a float exponential of 0, yet its result here is still about
            // -200.
            for (std::size_t j = 0; j < n; ++j) q[j * inner] = p[j * inner] - mx - ls;
        } else {
            const float inv = 1.0f / sum;
            for (std::size_t j = 0; j < n; ++j) q[j * inner] *= inv;
        }
    };
    const std::size_t rows = outer * inner;
    if (ctx.pool && rows * n > 65536)
        ctx.pool->parallel_ranges(rows,
                                  std::max<std::size_t>(1, 65536 / std::max<std::size_t>(n, 1)),
                                  [&](std::size_t b, std::size_t e) {
                                      for (std::size_t r = b; r < e; ++r) run(r);
                                  });
    else
        for (std::size_t r = 0; r < rows; ++r) run(r);
    return one(std::move(y));
}

}  // namespace veilmark::rt::ops

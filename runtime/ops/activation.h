#pragma once
// Pointwise activations that a producer (Conv, MatMul, Gemm) can apply to its output while it
// is still in cache, instead of a separate pass over memory.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace veilmark::rt::ops {

enum class ActKind : std::uint8_t {
    None,
    Relu,
    LeakyRelu,
    Sigmoid,
    Tanh,
    Clip,
    HardSigmoid,
    HardSwish
};

struct Activation {
    ActKind kind = ActKind::None;
    float alpha = 0.0f;  // LeakyRelu slope, Clip minimum, HardSigmoid alpha
    float beta = 0.0f;   // Clip maximum, HardSigmoid beta
};

inline float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

inline float activate(float x, const Activation& a) {
    switch (a.kind) {
        case ActKind::None:
            return x;
        case ActKind::Relu:
            return x > 0.0f ? x : 0.0f;
        case ActKind::LeakyRelu:
            return x >= 0.0f ? x : x * a.alpha;
        case ActKind::Sigmoid:
            return sigmoid(x);
        case ActKind::Tanh:
            return std::tanh(x);
        case ActKind::Clip:
            return x < a.alpha ? a.alpha : (x > a.beta ? a.beta : x);
        case ActKind::HardSigmoid: {
            const float v = a.alpha * x + a.beta;
            return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        }
        case ActKind::HardSwish: {
            const float v = x / 6.0f + 0.5f;
            return x * (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v));
        }
    }
    return x;
}

// Applies `a` to n values in place, with an optional bias added first.
void activate_span(float* x, std::size_t n, float bias, const Activation& a);

}  // namespace veilmark::rt::ops

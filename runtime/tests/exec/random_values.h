#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace veilmark::rt::ops {

// Reproducible inputs in [-1, 1] for comparing a tuned kernel with its reference.
inline std::vector<float> random_values(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

}  // namespace veilmark::rt::ops

#pragma once
// The only way a float becomes an integer in this program. Every conversion saturates at the
// limits of the target type and turns NaN into 0, so coordinates that arrive as NaN, infinities
// or huge values never reach an undefined conversion.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace veilmark {

namespace detail {
template <std::integral I, std::floating_point F>
constexpr I saturate_integral_float(F v) {
    if (std::isnan(v)) return 0;
    // Compare in long double so the limit of a 64-bit type is represented exactly enough: the
    // nearest float to max() may lie above it.
    constexpr long double lo = static_cast<long double>(std::numeric_limits<I>::min());
    constexpr long double hi = static_cast<long double>(std::numeric_limits<I>::max());
    const long double x = static_cast<long double>(v);
    if (x <= lo) return std::numeric_limits<I>::min();
    if (x >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}
}  // namespace detail

// Truncation toward zero.
template <std::integral I, std::floating_point F>
constexpr I trunc_to(F v) {
    return detail::saturate_integral_float<I>(std::trunc(v));
}

// Rounding to nearest, halves away from zero.
template <std::integral I, std::floating_point F>
constexpr I round_to(F v) {
    return detail::saturate_integral_float<I>(std::round(v));
}

// Rounding up.
template <std::integral I, std::floating_point F>
constexpr I ceil_to(F v) {
    return detail::saturate_integral_float<I>(std::ceil(v));
}

// Rounding down.
template <std::integral I, std::floating_point F>
constexpr I floor_to(F v) {
    return detail::saturate_integral_float<I>(std::floor(v));
}

// Integer narrowing that clamps instead of wrapping.
template <std::integral To, std::integral From>
constexpr To clamp_to(From v) {
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

// Checked arithmetic for sizes and areas that a file or the page can choose.
inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace veilmark

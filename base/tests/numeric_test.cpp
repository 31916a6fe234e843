/*
 * Pins the float-to-integer conversions at ties, at the limits of the target type and for
 * non-finite input, and the checked 64-bit arithmetic on both sides of overflow.
 */
#include "base/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace veilmark {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Numeric, ConversionsSaturateAndMapNaNToZero) {
    struct Case {
        double in;
        std::int32_t trunc, round, ceil;
    };
    // For -0.5, rounding goes away from zero to -1, while truncation and ceiling give a negative
    // zero that converts to 0. The ceiling of 2147483647.9 is 2^31, one above INT32_MAX, so it
    // saturates.
    const Case kCases[] = {
        {2.5, 2, 3, 3},
        {-2.5, -2, -3, -2},
        {2.4999, 2, 2, 3},
        {-0.5, 0, -1, 0},
        {kNaN, 0, 0, 0},
        {kInf, INT32_MAX, INT32_MAX, INT32_MAX},
        {-kInf, INT32_MIN, INT32_MIN, INT32_MIN},
        {1e300, INT32_MAX, INT32_MAX, INT32_MAX},
        {2147483647.9, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(trunc_to<std::int32_t>(c.in), c.trunc) << c.in;
        EXPECT_EQ(round_to<std::int32_t>(c.in), c.round) << c.in;
        EXPECT_EQ(ceil_to<std::int32_t>(c.in), c.ceil) << c.in;
    }
}

TEST(Numeric, UnsignedTargetsClampNegativesToZero) {
    EXPECT_EQ(trunc_to<std::uint32_t>(-3.7), 0u);
    EXPECT_EQ(trunc_to<std::uint32_t>(5e9), UINT32_MAX);
    EXPECT_EQ(trunc_to<std::uint64_t>(1e30f), UINT64_MAX);
    EXPECT_EQ(trunc_to<std::int64_t>(-1e30), INT64_MIN);
}

TEST(Numeric, CheckedArithmeticReportsOverflow) {
    // 2^32 * 2^31 = 2^63 still fits; doubling one factor gives 2^64, one more than UINT64_MAX.
    EXPECT_EQ(checked_mul(1ull << 32, 1ull << 31), std::optional<std::uint64_t>(1ull << 63));
    EXPECT_FALSE(checked_mul(1ull << 32, 1ull << 32).has_value());
    EXPECT_FALSE(checked_add(UINT64_MAX, 1).has_value());
}

}  // namespace
}  // namespace veilmark

// One rule for comparing computed doubles in tests: the same bits, so -0.0
// differs from +0.0 and the last bit counts, except that any NaN matches any
// NaN (which NaN an operation gives depends on the processor, not on us).
// Tests that care about a NaN's payload compare bits() themselves.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quor::test {

inline std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }
inline std::uint32_t fbits(float f) { return std::bit_cast<std::uint32_t>(f); }

inline ::testing::AssertionResult sameDouble(const char* expectedText, const char* actualText, double expected,
                                             double actual) {
    if (bits(expected) == bits(actual) || (std::isnan(expected) && std::isnan(actual)))
        return ::testing::AssertionSuccess();
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx) vs %.17g (0x%016llx)", expected,
                  static_cast<unsigned long long>(bits(expected)), actual,
                  static_cast<unsigned long long>(bits(actual)));
    return ::testing::AssertionFailure() << expectedText << " and " << actualText << " differ: " << buf;
}

}  // namespace quor::test

#define EXPECT_SAME_DOUBLE(expected, actual) EXPECT_PRED_FORMAT2(::quor::test::sameDouble, expected, actual)
#define ASSERT_SAME_DOUBLE(expected, actual) ASSERT_PRED_FORMAT2(::quor::test::sameDouble, expected, actual)

// The shortest text of a double against the standard library's shortest
// round trip, in plain digits from 1e-5 to 1e16, over many doubles of every
// kind; and that every text reads back as the same double.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/ShortestText.h"

namespace {

std::string reference(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e16 && std::find(buf, r.ptr, 'e') != r.ptr)
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Checks each value and its negation; reports the first few mismatches.
void expectSame(const std::vector<double>& values, const char* what) {
    int reported = 0;
    std::size_t bad = 0;
    for (double v : values)
        for (double x : {v, -v}) {
            const std::string got = quor::shortestText(x), want = reference(x);
            if (got == want) continue;
            ++bad;
            if (reported++ < 5)
                ADD_FAILURE() << what << ": " << want << " (0x" << std::hex << std::bit_cast<std::uint64_t>(x)
                              << std::dec << ") written as " << got;
        }
    EXPECT_EQ(bad, 0u) << what << ", out of " << 2 * values.size();
}

TEST(ShortestText, MatchesTheShortestRoundTrip) {
    std::mt19937_64 rng(7);
    std::vector<double> any, mid, floats, decimals, edges;
    for (int i = 0; i < 300000; ++i) {
        any.push_back(std::bit_cast<double>(rng()));
        // Every significand at every binary exponent of the plain-digit range.
        const std::uint64_t exponent = 1023 - 18 + rng() % (50 + 18 + 2);
        mid.push_back(std::bit_cast<double>((exponent << 52) | (rng() & ((std::uint64_t{1} << 52) - 1))));
        floats.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng()))));
        // Short decimals, and their neighbours.
        const double d = static_cast<double>(rng() % 100000000) / std::pow(10.0, static_cast<double>(rng() % 14));
        decimals.push_back(d);
        decimals.push_back(std::nextafter(d, 0.0));
        decimals.push_back(std::nextafter(d, 1e300));
    }
    // Around the ends of the plain-digit range, powers of two and of ten,
    // whole numbers, and the values with the fewest digits.
    for (double c : {1e-5, 0x1p50, 1e16, 1.0, 0.1, 0.5, 1e15, 4503599627370496.0, 9007199254740992.0}) {
        double lo = c, hi = c;
        for (int i = 0; i < 2000; ++i) {
            edges.push_back(lo = std::nextafter(lo, 0.0));
            edges.push_back(hi = std::nextafter(hi, 1e300));
        }
        edges.push_back(c);
    }
    for (int e = -1074; e <= 1023; ++e) edges.push_back(std::ldexp(1.0, e));
    for (int e = -20; e <= 20; ++e) edges.push_back(std::pow(10.0, e));
    for (int i = 0; i < 100000; ++i) edges.push_back(static_cast<double>(i) + 0.5 * (i % 3));
    edges.insert(edges.end(), {0.0, std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                               std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()});
    expectSame(any, "any bit pattern");
    expectSame(mid, "plain-digit range");
    expectSame(floats, "single-precision values");
    expectSame(decimals, "short decimals");
    expectSame(edges, "edges");
}

TEST(ShortestText, ReadsBackAndAppends) {
    std::mt19937_64 rng(11);
    std::string text = "x=";
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t exponent = 1023 - 16 + rng() % 66;  // 2^-16 to 2^49: plain digits
        const double v = std::bit_cast<double>((exponent << 52) | (rng() & ((std::uint64_t{1} << 52) - 1)));
        text.resize(2);
        quor::appendShortestText(text, v);
        ASSERT_EQ(text.find('e'), std::string::npos) << text;
        double back = 0;
        ASSERT_EQ(std::from_chars(text.data() + 2, text.data() + text.size(), back).ec, std::errc{}) << text;
        ASSERT_EQ(back, v) << text;
    }
}

}  // namespace

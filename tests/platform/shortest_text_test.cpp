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
#include <utility>
#include <vector>

#include "platform/ShortestText.h"

namespace {

// The standard library's shortest digits, with the point placed by hand for
// magnitudes from 1e-5 up to 1e16.
std::string reference(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-5 && magnitude < 1e16)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, value);
        return std::string(buf, r.ptr);
    }
    // "-d.ddde+XX": the digits, and the power of ten of the first.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string text(buf, r.ptr);
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] >= '0' && text[i] <= '9') digits += text[i];
    const int point = std::stoi(text.substr(e + 1)) + 1;  // digits before the point
    const int count = static_cast<int>(digits.size());
    std::string out = value < 0 ? "-" : "";
    if (point <= 0)
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (point >= count)
        out += digits + std::string(static_cast<std::size_t>(point - count), '0');
    else
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    return out;
}

TEST(ShortestText, WritesTheseTexts) {
    const std::pair<double, const char*> table[] = {
        // Round values from 2^50 up to 1e16: plain digits.
        {2e15, "2000000000000000"},
        {1e15, "1000000000000000"},
        {0x1p50, "1125899906842624"},
        {1125899906842625.0, "1125899906842625"},
        {1125899906842624.25, "1125899906842624.2"},
        {1.5e15, "1500000000000000"},
        {0x1p52, "4503599627370496"},
        {4503599627370497.0, "4503599627370497"},
        {0x1p53, "9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {7500000000000001.0, "7500000000000001"},
        {9e15, "9000000000000000"},
        {9999999999999998.0, "9999999999999998"},
        {-2e15, "-2000000000000000"},
        // From 1e16 on, and below 1e-5, an exponent.
        {1e16, "1e+16"},
        {1.2e16, "1.2e+16"},
        {1e300, "1e+300"},
        {5e-6, "5e-06"},
        // Everyday values.
        {1e-5, "0.00001"},
        {123456789012345.0, "123456789012345"},
        {0.1, "0.1"},
        {100.0, "100"},
        {-0.0, "-0"},
        {0.0, "0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& [value, text] : table) EXPECT_EQ(quor::shortestText(value), text);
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

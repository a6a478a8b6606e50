#include "platform/ShortestText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace quor {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kPow10[] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

// "00" to "99".
constexpr char kPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

[[gnu::always_inline]] inline void writePair(std::uint32_t n, char* at) {
    at[0] = kPairs[2 * n];
    at[1] = kPairs[2 * n + 1];
}

// n < 10^8 as 8 digits, leading zeros included.
[[gnu::always_inline]] inline void writeEight(std::uint32_t n, char* at) {
    const std::uint32_t high = n / 10000, low = n % 10000;
    writePair(high / 100, at);
    writePair(high % 100, at + 2);
    writePair(low / 100, at + 4);
    writePair(low % 100, at + 6);
}

// n < 10^18 as 18 digits, leading zeros included: three blocks that do not
// wait for one another.
[[gnu::always_inline]] inline void writeDigits(std::uint64_t n, char* at) {
    writePair(static_cast<std::uint32_t>(n / 10000000000000000ull), at);
    writeEight(static_cast<std::uint32_t>(n / 100000000 % 100000000), at + 2);
    writeEight(static_cast<std::uint32_t>(n % 100000000), at + 10);
}

// The shortest digits of a double whose magnitude lies in [1e-5, 2^50), by
// exact integer arithmetic: the decimals that read back as the value are
// those inside its rounding interval, the halfway points to its neighbours
// (included when the significand is even, as reading rounds ties to even).
// Scaled by 10^k so that the value lies in [1e16, 1e18), the interval holds
// at least one whole number; the shortest text is the multiple of the
// largest power of ten inside it, the one closest to the value when two are,
// the even one on a tie, as std::to_chars chooses. Returns false for a value
// outside that range, and for an exact power of two, whose interval is
// narrower below than above: std::to_chars writes those.
bool appendMidRange(std::string& out, double value) {
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-5 && magnitude < 0x1p50)) return false;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (fraction == 0) return false;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
    // value = m 2^e; the halfway points are (2m -+ 1) 2^(e - 1), e in [-69, -3].
    const int s = 1 - (biased - 1075);
    // floor(log10 2^b) for the binary exponent b in [-17, 49] (78913 / 2^18 is
    // log10 2 closely enough there); the value times 10^k is in [1e16, 1e18).
    const int k = 16 - (((biased - 1023) * 78913) >> 18);
    const u128 mask = (u128{1} << s) - 1;
    // (2m + 1) 10^k stays below 2^128 for k <= 22; one 64-bit product up to k = 19.
    auto times = [k](std::uint64_t x) { return k < 20 ? u128{x} * kPow10[k] : u128{x} * kPow10[k - 19] * kPow10[19]; };
    const u128 lo = times(2 * m - 1), mid = times(2 * m), hi = times(2 * m + 1);
    const bool closed = (m & 1) == 0;
    std::uint64_t least = static_cast<std::uint64_t>(lo >> s) + ((lo & mask) != 0 || !closed ? 1 : 0);
    std::uint64_t most = static_cast<std::uint64_t>(hi >> s) - ((hi & mask) == 0 && !closed ? 1 : 0);
    const std::uint64_t whole = static_cast<std::uint64_t>(mid >> s);
    const u128 rest = mid & mask;

    // The largest power of ten, step = 10^j, with a multiple inside
    // [least, most]: there is one while floor(most / step) >= ceil(least / step).
    int j = 0;
    std::uint64_t step = 1, quotient = whole;  // quotient = floor(whole / step)
    while (j < 18 && most / 10 >= (least + 9) / 10) {
        most /= 10;
        least = (least + 9) / 10;
        quotient /= 10;
        step *= 10;
        ++j;
    }
    // The multiples of step on either side of the value: quotient and
    // quotient + 1 times step, each inside when within [least, most] (now in
    // units of step).
    const bool belowIn = quotient >= least, aboveIn = quotient + 1 <= most;
    bool up;
    if (belowIn && aboveIn) {
        // Which lies closer: the value is whole + rest / 2^s.
        const std::uint64_t off = whole - quotient * step;
        if (step == 1) {
            const u128 half = u128{1} << (s - 1);
            up = rest > half || (rest == half && (quotient & 1) != 0);
        } else {
            const std::uint64_t half = step / 2;
            up = off > half || (off == half && (rest != 0 || (quotient & 1) != 0));
        }
    } else {
        up = !belowIn;
    }
    std::uint64_t digits = quotient + (up ? 1 : 0);
    int exponent = j - k;  // the value is digits 10^exponent
    while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
    }

    // At most 18 digits, written as three independent blocks; then the point.
    char digitText[18];
    writeDigits(digits, digitText);
    const char* first = digitText;
    while (*first == '0') ++first;
    const int count = static_cast<int>(digitText + 18 - first);
    char text[64];
    char* at = text;
    if (value < 0) *at++ = '-';
    if (exponent >= 0) {
        at = std::copy(first, first + count, at);
        at = std::fill_n(at, exponent, '0');
    } else if (count + exponent > 0) {
        at = std::copy(first, first + count + exponent, at);
        *at++ = '.';
        at = std::copy(first + count + exponent, first + count, at);
    } else {
        *at++ = '0';
        *at++ = '.';
        at = std::fill_n(at, -(count + exponent), '0');
        at = std::copy(first, first + count, at);
    }
    out.append(text, at);
    return true;
}

}  // namespace

void appendShortestText(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    if (appendMidRange(out, value)) return;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    // Plain digits read better than an exponent for everyday magnitudes.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e16 && std::find(buf, r.ptr, 'e') != r.ptr)
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

std::string shortestText(double value) {
    std::string text;
    appendShortestText(text, value);
    return text;
}

}  // namespace quor

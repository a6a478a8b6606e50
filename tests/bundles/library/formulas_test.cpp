// The library's arithmetic against values worked out by hand from the
// documented formulas: exact values where the formula gives them in double
// precision, otherwise the true value to within a few units in the last place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Easing.h"
#include "IntegerHash.h"
#include "NumberOperation.h"
#include "PointTransform.h"
#include "Turn.h"
#include "Waveform.h"
#include "tests/support/SameDouble.h"

namespace quor::library {
namespace {

// Feeds tables of literal rows through the hash, step, turn, wave, easing, progress, number and
// point functions and compares the results with the value stored in the row. A loop names its row
// in a trace or message before comparing, so a failure can be traced to its row. Rows that carry
// an exact flag go through expectValue, which picks the comparison; the other tables compare
// directly. The hash underlies more than its own test: random waves reuse its known units, and the
// last test draws its points and angles from it. The tests share constants but no mutable state,
// so they can run in any order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks an expected value the formula gives only to within rounding.
constexpr bool kNear = false, kExact = true;

// The tolerance is relative above magnitude 1 and a flat 4e-16 below it: 1.0876975 is allowed
// about 4.35e-16, while -0.0876975 still gets 4e-16. Without the floor of 1, small results left
// over from subtracting near-equal numbers would get almost no room. A NaN can't pass as near,
// since no distance to it compares as small, so rows that expect NaN need the exact comparison.
void expectValue(double got, double expected, bool exact, const std::string& what) {
    SCOPED_TRACE(what);
    if (exact)
        EXPECT_SAME_DOUBLE(got, expected);
    else
        EXPECT_NEAR(got, expected, 4e-16 * std::max(1.0, std::fabs(expected)));
}

// Rows (0, 1) and (1, 0) differ, which shows that seed and step enter the state differently: the
// first is SplitMix64's first output from state 1, the second its second output from state 0. The
// other rows cover a negative step and the largest 32-bit seed with the largest step.
TEST(LibraryFormulas, IntegerHashIsSplitMixOfSeedAndStep) {
    struct Case {
        std::uint64_t seed;
        std::int64_t step;
        std::uint64_t hash;
        // The hash as a fraction of 2^64, in double precision. For example, 0x405D... begins with
        // the byte 0x40, and 64/256 = 0.25, close to the 0.2514 in that row.
        double unit;
    };
    // SplitMix64's first output from state 0 is 0xE220A8397B1DCDAF.
    const Case cases[] = {
        {0, 0, 0xE220A8397B1DCDAFu, 0.8833108082136426},
        {0, 1, 0x910A2DEC89025CC1u, 0.5665615751722809},
        {1, 0, 0x6E789E6AA1B965F4u, 0.43152799704850997},
        {7, -1, 0x405DA438A39E8064u, 0.25142885573188245},
        {42, 3, 0xB4EDA631273E57EFu, 0.7067512388232384},
        {4294967295u, INT64_MAX, 0x0B48CE655F564F3Du, 0.04407968497192727},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seed) + ", " + std::to_string(c.step));
        EXPECT_EQ(hashOf(c.seed, c.step), c.hash);
        EXPECT_SAME_DOUBLE(unitOf(c.seed, c.step), c.unit);
    }
}

// The step is the floor of the value and the cycle is what remains above it, so -0.25 gives step
// -1 and cycle 0.75, not 0 and -0.25. Steps that don't fit a 64-bit integer stop at its limits:
// 2^63 is one more than INT64_MAX, and a plain conversion of it would be undefined. NaN has no
// floor and gives step 0.
TEST(LibraryFormulas, StepsAndCyclesOfAnyDouble) {
    const struct {
        double value;
        std::int64_t step;
        // Stays below 1 in these rows. Where rounding would make it 1, as for -1e-20, it becomes 0
        // while the step remains -1.
        double cycle;
    } cases[] = {
        {0.0, 0, 0.0},       {2.75, 2, 0.75},         {-0.25, -1, 0.75},     {-3.0, -3, 0.0},
        {-1e-20, -1, 0.0},  // 1 - 1e-20 rounds to 1: the cycle starts again
        {1e300, INT64_MAX, 0.0}, {-1e300, INT64_MIN, 0.0}, {0x1p63, INT64_MAX, 0.0}, {-0x1p63, INT64_MIN, 0.0},
        {kNaN, 0, 0.0},     {kInf, INT64_MAX, 0.0},  {-kInf, INT64_MIN, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(stepOf(c.value), c.step);
        EXPECT_SAME_DOUBLE(cycleOf(c.value), c.cycle);
    }
}

// A turn of 1 is a full circle, so 0.25 is 90 degrees and 11/12 is 330. Quarter turns must be
// exact because pi/2 has no exact double: a plain std::cos of it leaves about 6e-17 instead of 0,
// and that residue would leak into rotated points.
TEST(LibraryFormulas, QuarterTurnsAreExact) {
    const struct {
        double p, sine, cosine;
        bool exact;
    } cases[] = {
        {0.0, 0.0, 1.0, kExact},
        {0.25, 1.0, 0.0, kExact},
        {0.5, 0.0, -1.0, kExact},
        {0.75, -1.0, 0.0, kExact},
        {0.125, std::sqrt(0.5), std::sqrt(0.5), kNear},
        {1.0 / 12, 0.5, std::sqrt(3.0) / 2, kNear},
        {0.625, -std::sqrt(0.5), -std::sqrt(0.5), kNear},
        {11.0 / 12, -0.5, std::sqrt(3.0) / 2, kNear},
    };
    for (const auto& c : cases) {
        const SineCosine sc = sineCosineOfTurn(c.p);
        expectValue(sc.sine, c.sine, c.exact, "sin of turn " + std::to_string(c.p));
        expectValue(sc.cosine, c.cosine, c.exact, "cos of turn " + std::to_string(c.p));
    }
    // These angles also lie outside 0 to 360 and must be reduced without losing exactness: 450 is
    // one turn plus 90, -90 acts as 270, and -720 is two whole turns back, so sine 0 and cosine 1.
    const struct {
        double degrees, sine, cosine;
    } angles[] = {{90, 1, 0}, {-90, -1, 0}, {180, 0, -1}, {450, 1, 0}, {-720, 0, 1}, {270, -1, 0}};
    for (const auto& a : angles) {
        const SineCosine sc = sineCosineOfDegrees(a.degrees);
        expectValue(sc.sine, a.sine, kExact, "sin of " + std::to_string(a.degrees) + " degrees");
        expectValue(sc.cosine, a.cosine, kExact, "cos of " + std::to_string(a.degrees) + " degrees");
    }
}

// The time divided by the period, plus the phase, gives a position whose fraction selects the
// level, which is then scaled by the amplitude and shifted by the offset. For the second row, 3 /
// 4 = 0.75, where the sine is -1, so the result is -1 * 3 + 10 = 7.
TEST(LibraryFormulas, WavesAtChosenTimes) {
    using enum WaveShape;
    const struct {
        const char* what;
        // Filled by position: shape, period, phase, amplitude, offset, pulse width, seed.
        // Reordering the members of WaveInput would change the meaning of these rows, and the
        // numbers could still compile.
        WaveInput input;
        double time, value;
        bool exact;
    } cases[] = {
        {"sine at a quarter", {Sine, 2, 0, 1, 0, 0.5, 0}, 0.5, 1.0, kExact},
        {"sine, amplitude and offset", {Sine, 4, 0, 3, 10, 0.5, 0}, 3, 7.0, kExact},
        {"sine half way is +0", {Sine, 1, 0, 1, 0, 0.5, 0}, 0.5, 0.0, kExact},
        {"sine, phase a quarter", {Sine, 1, 0.25, 1, 0, 0.5, 0}, 0, 1.0, kExact},
        {"sine at a twelfth", {Sine, 1, 0, 2, 0, 0.5, 0}, 1.0 / 12, 1.0, kNear},
        {"sine before time 0", {Sine, 1, 0, 1, 0, 0.5, 0}, -0.25, -1.0, kExact},
        {"triangle rising", {Triangle, 1, 0, 1, 0, 0.5, 0}, 0.125, 0.5, kExact},
        {"triangle at its top", {Triangle, 1, 0, 1, 0, 0.5, 0}, 0.25, 1.0, kExact},
        {"triangle falling", {Triangle, 1, 0, 1, 0, 0.5, 0}, 0.625, -0.5, kExact},
        {"triangle at its foot", {Triangle, 1, 0, 1, 0, 0.5, 0}, 0.75, -1.0, kExact},
        {"triangle rising again", {Triangle, 1, 0, 1, 0, 0.5, 0}, 0.875, -0.5, kExact},
        {"square high", {Square, 1, 0, 2, 1, 0.25, 0}, 0.2, 3.0, kExact},
        {"square low at the pulse width", {Square, 1, 0, 2, 1, 0.25, 0}, 0.25, -1.0, kExact},
        {"square of width 0 is always low", {Square, 1, 0, 1, 0, 0, 0}, 0, -1.0, kExact},
        {"square of width 1 is always high", {Square, 1, 0, 1, 0, 1, 0}, 0.99, 1.0, kExact},
        {"sawtooth starts low", {Sawtooth, 1, 0, 1, 0, 0.5, 0}, 0, -1.0, kExact},
        {"sawtooth, second cycle", {Sawtooth, 2, 0, 1, 0, 0.5, 0}, 3.5, 0.5, kExact},
        // r(n) = 2 unit(seed, n) - 1: seed 0 gives r(0) = 0.7666216164272852, r(1) = 0.1331231503445618.
        {"random at a cycle's start", {Random, 1, 0, 1, 0, 0.5, 0}, 0, 2 * 0.8833108082136426 - 1, kExact},
        {"random half way: the mean of both levels", {Random, 1, 0, 1, 0, 0.5, 0}, 0.5,
         ((2 * 0.8833108082136426 - 1) + (2 * 0.5665615751722809 - 1)) / 2, kNear},
        {"random at the next cycle", {Random, 2, 0, 1, 0, 0.5, 0}, 2, 2 * 0.5665615751722809 - 1, kExact},
        // s(1/4) = 1/16 * 5/2 = 5/32; seed 7, cycle -1 to 0.
        {"random between cycles -1 and 0", {Random, 1, 0, 1, 0, 0.5, 7}, -0.75,
         (2 * 0.25142885573188245 - 1) + ((2 * 0.771546556331567 - 1) - (2 * 0.25142885573188245 - 1)) * (5.0 / 32), kNear},
        {"a period of 0 holds the phase", {Sawtooth, 0, 0.75, 1, 0, 0.5, 0}, 123, 0.5, kExact},
    };
    // The random rows use the cycle's number as the hash step, with the same units as the hash
    // test, so a change to the hash fails both. At time -0.75 the cycle is -1 and the fraction
    // 0.25, which is why that row blends the levels of steps -1 and 0.
    for (const auto& c : cases) expectValue(waveAt(c.input, c.time), c.value, c.exact, c.what);
}

// The three forms of a curve are tied together. "Out" is 1 - in(1 - p): Bounce in at 0.5 is 1 -
// 0.765625 = 0.234375. "In-out" is in(2p) / 2 in the first half and 1 - in(2 - 2p) / 2 in the
// second: Quadratic at 0.75 is 1 - 0.25 / 2 = 0.875. Back follows this with the same overshoot
// constant in its in-out form, giving -0.0876975 / 2 at 0.25.
TEST(LibraryFormulas, EasingCurvesAtChosenPoints) {
    const struct {
        const char* label;
        double p, value;
        bool exact;
    } cases[] = {
        {"Linear", 0.3, 0.3, kExact},
        {"Quadratic in", 0.5, 0.25, kExact},
        {"Quadratic out", 0.5, 0.75, kExact},
        {"Quadratic in-out", 0.25, 0.125, kExact},
        {"Quadratic in-out", 0.75, 0.875, kExact},
        {"Cubic in", 0.5, 0.125, kExact},
        {"Cubic out", 0.5, 0.875, kExact},
        {"Cubic in-out", 0.25, 0.0625, kExact},
        {"Cubic in-out", 0.75, 0.9375, kExact},
        {"Sine in", 2.0 / 3, 0.5, kNear},        // 1 - cos(pi / 3)
        {"Sine out", 1.0 / 3, 0.5, kNear},       // sin(pi / 6)
        {"Sine in-out", 0.5, 0.5, kNear},
        {"Sine in-out", 0.25, (1 - std::sqrt(0.5)) / 2, kNear},
        {"Exponential in", 0.5, 0.03125, kExact},  // 2^-5
        {"Exponential in", 0.0, 0.0, kExact},
        {"Exponential out", 0.5, 0.96875, kExact},
        {"Exponential out", 1.0, 1.0, kExact},
        {"Exponential in-out", 0.25, 0.015625, kExact},
        {"Back in", 0.5, -0.0876975, kNear},  // 1/4 * (2.70158 / 2 - 1.70158)
        {"Back out", 0.5, 1.0876975, kNear},
        {"Back in-out", 0.25, -0.0438487500, kNear},
        {"Elastic in", 0.5, -0.015625, kNear},  // -(2^-5) sin(-23 pi / 6) = -(1/32)(1/2)
        {"Elastic in", 1.0, 1.0, kExact},
        {"Elastic out", 0.5, 1.015625, kNear},
        {"Elastic in-out", 0.75, 1.0078125, kNear},
        {"Bounce out", 0.5, 0.765625, kNear},  // 7.5625 (1/2 - 1.5/2.75)^2 + 0.75
        {"Bounce out", 0.2, 0.3025, kNear},    // 7.5625 * 0.04
        {"Bounce out", 0.9, 0.988125, kNear},  // 7.5625 (0.9 - 2.25/2.75)^2 + 0.9375
        {"Bounce out", 1.0, 1.0, kExact},
        {"Bounce in", 0.5, 0.234375, kNear},
        {"Bounce in-out", 0.25, 0.1171875, kNear},
    };
    for (const auto& c : cases) {
        // ease takes an index, so the row's label is looked up first. Rows then keep testing the
        // named curve if the list is reordered.
        std::uint32_t at = 0;
        while (at < kEasingLabels.size() && std::string(kEasingLabels[at]) != c.label) ++at;
        // The search ends at the list's size when the label is absent. ASSERT rather than EXPECT
        // leaves the test there, before that index could reach ease.
        ASSERT_LT(at, kEasingLabels.size()) << c.label;
        expectValue(ease(at, c.p), c.value, c.exact, std::string(c.label) + " at " + std::to_string(c.p));
    }
    // Every curve starts at 0 and ends at 1 exactly.
    for (std::uint32_t at = 0; at < kEasingLabels.size(); ++at) {
        // Going by index covers labels that have no row in the table. The ends need care in some
        // curves: 2^(10p - 10) is 2^-10 at p = 0, not 0.
        expectValue(ease(at, 0.0), 0.0, kExact, std::string(kEasingLabels[at]) + " at 0");
        expectValue(ease(at, 1.0), 1.0, kExact, std::string(kEasingLabels[at]) + " at 1");
    }
}

// Once clamps to 0 and 1. Loop keeps the fraction of time / duration, so time 2 of 2 is already 0
// again. MirroredLoop runs backwards in odd cycles: 3 / 2 = 1.5 is half way through cycle 1 and
// gives 1 - 0.5, while -0.5 / 2 = -0.25 is 0.75 of the way through cycle -1 and gives 0.25.
TEST(LibraryFormulas, ProgressOverTheDurationByRepeatMode) {
    using enum Repeat;
    const struct {
        Repeat repeat;
        double time, duration, progress;
    } cases[] = {
        {Once, -1, 2, 0},      {Once, 1, 2, 0.5},      {Once, 2, 2, 1},       {Once, 7, 2, 1},
        {Loop, 1, 2, 0.5},     {Loop, 2, 2, 0},        {Loop, 5, 2, 0.5},     {Loop, -0.5, 2, 0.75},
        {MirroredLoop, 1, 2, 0.5}, {MirroredLoop, 2, 2, 1}, {MirroredLoop, 3, 2, 0.5}, {MirroredLoop, 4, 2, 0},
        {MirroredLoop, 5.5, 2, 0.75}, {MirroredLoop, -0.5, 2, 0.25},
        {Once, 1, 0, 1},  // no duration: the end at once
        {Once, kNaN, 1, 0},
    };
    for (const auto& c : cases) {
        // The label list is indexed by the enum's value, so both must keep the same order for the
        // trace to name the right mode.
        SCOPED_TRACE(std::string(kRepeatLabels[static_cast<std::size_t>(c.repeat)]) + " at " + std::to_string(c.time));
        EXPECT_SAME_DOUBLE(progressAt(c.repeat, c.time, c.duration), c.progress);
    }
    // start (1 - e) + end e is start and end exactly at the ends, where b - a + a may not be.
    EXPECT_SAME_DOUBLE(interpolate(0.1, 0.7, 1.0), 0.7);
    EXPECT_SAME_DOUBLE(interpolate(0.1, 0.7, 0.0), 0.1);
    EXPECT_SAME_DOUBLE(interpolate(10, 20, 0.25), 12.5);
    // The blend factor is not clamped; limiting it to 1 would flatten those curves at the end
    // value.
    EXPECT_SAME_DOUBLE(interpolate(0, 1, 1.25), 1.25);  // Back and Elastic overshoot
}

// Comparisons return 1 or 0 as a double, and NaN follows the usual floating-point rules: it is
// unequal even to itself. min and max give NaN when either operand is NaN, which neither std::fmin
// nor a single std::min comparison does for both orders. modulo takes the sign of the left
// operand, so -7.5 by 2 is -1.5, not 0.5.
TEST(LibraryFormulas, NumberOperationsInMenuOrder) {
    const struct {
        const char* label;
        double a, b, value;
    } cases[] = {
        {"+", 0.1, 0.2, 0.30000000000000004},
        {"_", 1, 3, -2},
        {"x", -0.5, 3, -1.5},
        {"/", 1, 0, kInf},
        {">", 2, 1, 1},
        {">", 1, 1, 0},
        {">=", 1, 1, 1},
        {"==", 0.0, -0.0, 1},
        {"<", kNaN, 1, 0},
        {"<=", -kInf, -kInf, 1},
        {"!=", kNaN, kNaN, 1},
        {"lerp", 10, 20, 12.5},  // (20 - 10) * 0.25 + 10
        {"min", 3, -2, -2},
        {"min", -0.0, 0.0, -0.0},
        {"min", 1, kNaN, kNaN},
        {"min", kNaN, 1, kNaN},
        {"max", 3, -2, 3},
        {"max", 0.0, -0.0, 0.0},
        {"max", kNaN, 1, kNaN},
        {"modulo", 7.5, 2, 1.5},
        {"modulo", -7.5, 2, -1.5},
        {"modulo", 1, 0, kNaN},
        {"modulo", 0.3, 0.1, 0.09999999999999998},  // exact: 0.3 - 2 * 0.1 in binary
        {"power", 2, 10, 1024},
        {"power", 9, 0.5, 3},
        {"power", -8, 1.0 / 3, kNaN},
    };
    for (const auto& c : cases) {
        std::uint32_t at = 0;
        while (at < kNumberOperationLabels.size() && std::string(kNumberOperationLabels[at]) != c.label) ++at;
        ASSERT_LT(at, kNumberOperationLabels.size()) << c.label;
        SCOPED_TRACE(std::string(c.label) + " of " + std::to_string(c.a) + ", " + std::to_string(c.b));
        // The 0.25 is the blend factor that the "lerp" row depends on; the expected values of the
        // other rows don't involve it.
        EXPECT_SAME_DOUBLE(applyNumberOperation(at, c.a, c.b, 0.25), c.value);
    }
    // The index is passed directly, without a label. The rows above name fifteen different
    // operations, and index 15 must give 0 rather than fail.
    EXPECT_SAME_DOUBLE(applyNumberOperation(15, 1, 2, 0), 0.0);
}

// Rotations are counterclockwise seen from the positive end of the axis, so a quarter turn about X
// takes (y, z) to (-z, y): (1, 2, 3) becomes (1, -3, 2).
TEST(LibraryFormulas, TransformScalesThenRotatesAboutXYZThenMoves) {
    const struct {
        const char* what;
        // Filled by position: scale, degrees, move, with X, Y and Z in each. The empty braces of
        // the first row must leave a point unchanged, so the default scale has to be 1, not 0.
        PointTransform transform;
        double in[3], out[3];
        bool exact;
    } cases[] = {
        {"nothing", {}, {1, 2, 3}, {1, 2, 3}, kExact},
        {"scale and move", {{2, 3, -1}, {0, 0, 0}, {1, 1, 1}}, {1, 2, 3}, {3, 7, -2}, kExact},
        {"quarter turn about X: y to z", {{1, 1, 1}, {90, 0, 0}, {0, 0, 0}}, {1, 2, 3}, {1, -3, 2}, kExact},
        {"quarter turn about Y: z to x", {{1, 1, 1}, {0, 90, 0}, {0, 0, 0}}, {1, 2, 3}, {3, 2, -1}, kExact},
        {"quarter turn about Z: x to y", {{1, 1, 1}, {0, 0, 90}, {0, 0, 0}}, {1, 2, 3}, {-2, 1, 3}, kExact},
        // X first: (1, 0, 0) stays, then about Z to (0, 1, 0). Z first would give (0, 0, 1) after X.
        {"X then Z", {{1, 1, 1}, {90, 0, 90}, {0, 0, 0}}, {1, 0, 0}, {0, 1, 0}, kExact},
        // Scale before the turn: (2, 0, 0) about Z, then moved.
        {"scale, turn, move", {{2, 1, 1}, {0, 0, 90}, {10, 0, 0}}, {1, 0, 0}, {10, 2, 0}, kExact},
        {"half turn about Y", {{1, 1, 1}, {0, 180, 0}, {0, 0, 0}}, {1, 2, 3}, {-1, 2, -3}, kExact},
        // Whole turns are left out: no NaN from an infinity times sin 0, no +0 from -0 times cos 1.
        {"whole turns", {{1, 1, 1}, {360, 0, -720}, {0, 0, 0}}, {kInf, -0.0, 3}, {kInf, 0.0, 3}, kExact},
        {"a whole turn about Y", {{1, 1, 1}, {0, 360, 0}, {0, 0, 0}}, {-kInf, 2, kInf}, {-kInf, 2, kInf}, kExact},
        {"an eighth about Z", {{1, 1, 1}, {0, 0, 45}, {0, 0, 0}}, {1, 0, 0}, {std::sqrt(0.5), std::sqrt(0.5), 0},
         kNear},
    };
    for (const auto& c : cases) {
        double out[3];
        // Converts one point of width 3. In the "whole turns" row the expected y is 0.0 although
        // the input is -0.0, because the move still adds 0 and -0.0 + 0.0 is 0.0.
        transformPoints(c.transform, c.in, 3, out, 1);
        for (int j = 0; j < 3; ++j) expectValue(out[j], c.out[j], c.exact, std::string(c.what) + " " + "XYZ"[j]);
    }
    // Rows wider than three: the extra numbers are skipped.
    const double wide[] = {1, 2, 3, 99, 4, 5, 6, 99};
    double out[6];
    // The width of 4 is the distance between input points, while the output is packed by threes.
    // The second point is therefore read from index 4 and written at index 3, and a 99 in the
    // result would mean the stride was wrong.
    transformPoints(PointTransform{{1, 1, 1}, {0, 0, 0}, {1, 0, 0}}, wide, 4, out, 2);
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{2, 2, 3, 5, 5, 6}));
}

// The AVX2 loop gives the baseline loop's bits, for every set of rotations
// and both row widths, over points and angles drawn from the hash.
TEST(LibraryFormulas, TransformPathsGiveTheSameBits) {
    // GTEST_SKIP returns from the test, so the AVX2 path is not requested on a processor that
    // can't run its instructions.
    if (!hasAvx2Path()) GTEST_SKIP() << "no AVX2 on this processor";
    // An AVX2 register holds four doubles and 1003 = 4 * 250 + 3, so three points remain after the
    // full groups and the handling of a remainder is compared too.
    const std::size_t count = 1003;  // not a multiple of the vector width
    for (std::size_t width : {3u, 4u}) {
        std::vector<double> in(count * width);
        // Coordinates spread over about -500 to 500 and, coming from the hash, are the same in
        // each run, so a mismatch can be reproduced.
        for (std::size_t k = 0; k < in.size(); ++k) in[k] = (unitOf(1, static_cast<std::int64_t>(k)) - 0.5) * 1e3;
        // With width 3 this is the z of point 1, and index 7 is the y of point 2. With width 4 it
        // is the y of point 1, and index 7 falls in the skipped fourth number.
        in[5] = kInf;
        in[7] = -0.0;
        // Bits 0, 1 and 2 stand for turns about X, Y and Z: 5 turns about X and Z and leaves Y at
        // 0 degrees. Since whole turns are left out, different sets can take different routes
        // through the transform.
        for (int rotations = 0; rotations < 8; ++rotations) {
            PointTransform t{{1.5, -2, 0.25}, {0, 0, 0}, {1, -0.5, 1e-3}};
            for (int axis = 0; axis < 3; ++axis)
                if (rotations & (1 << axis)) t.degrees[axis] = 360 * unitOf(2, rotations * 3 + axis);
            std::vector<double> baseline(count * 3), avx2(count * 3);
            // Both calls get the same input and differ just in the path. Equal bits require the
            // same operations in the same order with the same rounding; a fused multiply-add in
            // one path, rounding once instead of twice, could already change the last bit.
            transformPoints(t, in.data(), width, baseline.data(), count, TransformPath::Baseline);
            transformPoints(t, in.data(), width, avx2.data(), count, TransformPath::Avx2);
            // ASSERT stops at the first difference instead of reporting up to 3009 numbers. In the
            // message, k / 3 is the point and k % 3 the axis.
            for (std::size_t k = 0; k < baseline.size(); ++k)
                ASSERT_SAME_DOUBLE(avx2[k], baseline[k]) << "width " << width << ", rotations " << rotations << ", " << k;
        }
    }
}

}  // namespace
}  // namespace quor::library

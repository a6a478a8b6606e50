// The operation table, run through both patches of the built bundle: IEEE 754
// results for every row, the unfused lerp, and operands beyond the menu.
#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/bundles/structure_math/MathBundle.h"

namespace quor::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal to everything, itself included, so the comparison rows expect 0 for it
// except under "!=", which gives 1.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The values run from 0 to 10 in the order of the menu labels and are written to the operand port
// as they stand. Inserting or moving a name shifts those after it and makes their rows test
// another operation.
enum : std::uint64_t {
    Add,
    Subtract,
    Multiply,
    Divide,
    Greater,
    GreaterOrEqual,
    Equal,
    Less,
    LessOrEqual,
    NotEqual,
    Lerp
};

// One row of scalars serves both patches, and w matters only to the lerp rows.
struct Case {
    const char* what;
    std::uint64_t operand;
    double a, b, w, expected;  // a NaN expectation accepts any NaN
};

// (b - a) * w + a for a = 3, b = 0.1, w = 1, rounded after each step.
const double kLerpBackToB = (0.1 - 3.0) * 1.0 + 3.0;
// 0.2 - 0.1 is not exactly 0.1, and a fused multiply-add would give 0.11.
constexpr double kUnfusedLerp = 0.11000000000000001;

// Rows where operand order matters use unequal values, so swapped inputs would show: 1 "_" 3 must
// give -2. Lerp is not clamped: from 1 to 3, w = 2 gives (3 - 1) * 2 + 1 = 5 and w = -1 gives -1.
// With b infinite and w = 0 the product inf * 0 is NaN, so the result is not simply a.
const Case kCases[] = {
    {"+", Add, 1.5, 2.25, 0, 3.75},
    {"+ NaN", Add, kNaN, 1, 0, kNaN},
    {"+ inf and -inf", Add, kInf, -kInf, 0, kNaN},
    {"_", Subtract, 1, 3, 0, -2},
    {"_ NaN", Subtract, 1, kNaN, 0, kNaN},
    {"x", Multiply, 2.5, -4, 0, -10},
    {"x gives -0", Multiply, -0.0, 5, 0, -0.0},
    {"/", Divide, 7, 2, 0, 3.5},
    {"/ positive by +0", Divide, 1, 0.0, 0, kInf},
    {"/ negative by +0", Divide, -1, 0.0, 0, -kInf},
    {"/ 0 by +0", Divide, 0, 0.0, 0, kNaN},
    {"/ positive by -0", Divide, 1, -0.0, 0, -kInf},
    {">", Greater, 2, 1, 0, 1.0},
    {"> false is +0", Greater, -0.0, 1, 0, 0.0},
    {"> NaN left", Greater, kNaN, 1, 0, 0.0},
    {"> NaN right", Greater, 1, kNaN, 0, 0.0},
    {">= equal", GreaterOrEqual, 1, 1, 0, 1.0},
    {">= less", GreaterOrEqual, 0, 1, 0, 0.0},
    {">= NaN", GreaterOrEqual, kNaN, kNaN, 0, 0.0},
    {"== +0 and -0", Equal, 0.0, -0.0, 0, 1.0},
    {"== differ", Equal, 1, 2, 0, 0.0},
    {"== NaN", Equal, kNaN, kNaN, 0, 0.0},
    {"== inf", Equal, kInf, kInf, 0, 1.0},
    {"<", Less, 1, 2, 0, 1.0},
    {"< false", Less, 2, 1, 0, 0.0},
    {"< NaN", Less, kNaN, 1, 0, 0.0},
    {"<= equal", LessOrEqual, 2, 2, 0, 1.0},
    {"<= NaN", LessOrEqual, 1, kNaN, 0, 0.0},
    {"!= +0 and -0", NotEqual, 0.0, -0.0, 0, 0.0},
    {"!= differ", NotEqual, 1, 2, 0, 1.0},
    {"!= NaN both", NotEqual, kNaN, kNaN, 0, 1.0},
    {"!= NaN right", NotEqual, 1, kNaN, 0, 1.0},
    {"lerp w = 0", Lerp, 1, 3, 0, 1},
    {"lerp w = 0.5", Lerp, 1, 3, 0.5, 2},
    {"lerp w = 2 extrapolates", Lerp, 1, 3, 2, 5},
    {"lerp w = -1 extrapolates", Lerp, 1, 3, -1, -1},
    {"lerp w = 1 is (b - a) + a", Lerp, 3, 0.1, 1, kLerpBackToB},
    {"lerp rounds each step", Lerp, 0.1, 0.2, 0.1, kUnfusedLerp},
    {"lerp w = 0 with infinite b - a", Lerp, 1, kInf, 0, kNaN},
    {"lerp NaN w", Lerp, 1, 3, kNaN, kNaN},
};

// Each row goes through the 1-D patch as a single number and through the 3-D patch as one point.
TEST(StructureMathOperations, RowsFollowIeeeDoubleArithmetic) {
    // The rows above must be able to tell the patch's arithmetic apart.
    ASSERT_GT(kLerpBackToB, 0.1);
    // std::fma rounds once, the patch's lerp after each step. If both gave the same bits here, the
    // "lerp rounds each step" row could not tell them apart, so the test stops before running the
    // table.
    ASSERT_NE(bits(std::fma(0.2 - 0.1, 0.1, 0.1)), bits(kUnfusedLerp));

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        {
            // Each block builds its own patch, which is disabled and stopped at the closing brace
            // before the next one starts.
            Patch patch(Twin::OneD);
            const auto out = patch.operand(c.operand).lerp(c.w).a(numbers({c.a})).b(numbers({c.b})).execute();
            const auto values = numbersOf(out.get());
            // An empty answer has to stop the test before values[0] is read.
            ASSERT_EQ(values.size(), 1u);
            EXPECT_SAME_DOUBLE(c.expected, values[0]);
        }
        {
            Patch patch(Twin::ThreeD);
            // The same scalar fills the three positions, so each of them must reproduce the 1-D
            // result.
            const auto out =
                patch.operand(c.operand).lerp(c.w).a(points({{c.a, c.a, c.a}})).b(points({{c.b, c.b, c.b}})).execute();
            const auto values = pointsOf(out.get());
            ASSERT_EQ(values.size(), 1u);
            for (double v : values[0]) EXPECT_SAME_DOUBLE(c.expected, v);
        }
    }
}

// The three positions hold different values, so a swapped or repeated coordinate shows, which the
// equal coordinates of the table above cannot reveal.
TEST(StructureMathOperations, ThreeDCombinesPositionByPositionIntoXYZ) {
    struct Row {
        std::uint64_t operand;
        std::array<double, 3> expected;
    };
    // With a = (10, 20, 30), b = (1, 20, 40) and w = 0.5, the first lerp position is (1 - 10) *
    // 0.5 + 10 = 5.5 and the last (40 - 30) * 0.5 + 30 = 35. The middle pair is equal, so it gives
    // 0 for Greater and 1 for Equal.
    const Row rows[] = {
        {Subtract, {9, 0, -10}}, {Divide, {10, 1, 0.75}}, {Lerp, {5.5, 20, 35}},
        {Greater, {1, 0, 0}},    {Equal, {0, 1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operand);
        Patch patch(Twin::ThreeD);
        const auto out =
            patch.operand(row.operand).lerp(0.5).a(points({{10, 20, 30}})).b(points({{1, 20, 40}})).execute();
        const auto values = pointsOf(out.get());
        ASSERT_EQ(values.size(), 1u);
        // pointsOf reads the keys X, Y and Z in that order, so j ties input position 0 to X, 1 to
        // Y and 2 to Z.
        for (std::size_t j = 0; j < 3; ++j) EXPECT_SAME_DOUBLE(row.expected[j], values[0][j]) << "position " << j;
    }
}

// The port holds 64 bits but the choice depends on the low 32, so a large index can still name a
// valid operation.
TEST(StructureMathOperations, OperandIsTheLow32BitsAndOutsideTheMenuGivesZero) {
    // a = 5, b = 2, w = 0.5 for every member.
    struct Row {
        std::uint64_t operand;
        double expected;
    };
    // 11 is the first value past "lerp". In the wrapped rows the high bits drop out: 2^32 + 1
    // leaves 1, so 5 - 2 = 3, and 2^63 + 10 leaves 10, so (2 - 5) * 0.5 + 5 = 3.5. Read as signed,
    // 0xFFFFFFFF lies below the menu, so a check of the upper end alone would miss it.
    const Row rows[] = {
        {11, 0.0},
        {12, 0.0},
        {0x7FFFFFFFu, 0.0},
        {0xFFFFFFFFu, 0.0},  // -1 as a 32-bit signed integer
        {std::numeric_limits<std::uint64_t>::max(), 0.0},
        {(1ull << 32) + 11, 0.0},
        {1ull << 32, 7.0},           // low bits 0: "+"
        {(1ull << 32) + 1, 3.0},     // low bits 1: "_"
        {(1ull << 63) + Lerp, 3.5},  // low bits 10: "lerp"
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operand);
        {
            Patch patch(Twin::OneD);
            // Two members show that an operand outside the menu still yields a full-length result,
            // with a zero for each member rather than an empty structure.
            const auto out = patch.operand(row.operand).lerp(0.5).a(numbers({5, 5})).b(numbers({2, 2})).execute();
            const auto values = numbersOf(out.get());
            ASSERT_EQ(values.size(), 2u);
            for (double v : values) EXPECT_SAME_DOUBLE(row.expected, v);
        }
        {
            Patch patch(Twin::ThreeD);
            const auto out = patch.operand(row.operand)
                                 .lerp(0.5)
                                 .a(points({{5, 5, 5}, {5, 5, 5}}))
                                 .b(points({{2, 2, 2}, {2, 2, 2}}))
                                 .execute();
            const auto values = pointsOf(out.get());
            ASSERT_EQ(values.size(), 2u);
            // Each coordinate of each point is checked, so a zero written only to the first
            // position or the first point would fail.
            for (const auto& point : values)
                for (double v : point) EXPECT_SAME_DOUBLE(row.expected, v);
        }
    }
}

}  // namespace
}  // namespace quor::test

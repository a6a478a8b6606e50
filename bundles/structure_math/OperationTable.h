// The operation table shared by the structure math patches: eleven ways to
// combine a value a of structure A with the value b of structure B, chosen by
// the "Operand" port. Everything is IEEE 754 double arithmetic, rounded after
// each operation (the bundle compiles with -ffp-contract=off).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace quor::math {

static_assert(std::numeric_limits<double>::is_iec559, "the operation table relies on IEEE 754 doubles");

// The rows in menu order; the operand value is the row's position.
enum class Operation : std::uint32_t {
    Add,             // "+"     a + b
    Subtract,        // "_"     a - b
    Multiply,        // "x"     a * b
    Divide,          // "/"     a / b
    Greater,         // ">"     1.0 if a > b, else +0.0
    GreaterOrEqual,  // ">="
    Equal,           // "=="
    Less,            // "<"
    LessOrEqual,     // "<="
    NotEqual,        // "!="    1.0 if a != b (so also when either is NaN)
    Lerp,            // "lerp"  (b - a) * w + a, w unclamped
};

inline constexpr std::size_t kOperationCount = 11;

// The menu labels the host shows for the operand values 0 to 10.
inline constexpr std::array<const char*, kOperationCount> kOperationLabels = {
    "+", "_", "x", "/", ">", ">=", "==", "<", "<=", "!=", "lerp"};

// The operand as the patches see it: the low 32 bits of the port value.
constexpr std::uint32_t operandLow32(std::uint64_t port) noexcept { return static_cast<std::uint32_t>(port); }

// The result of one row for a and b. The weight is only used by Lerp.
double apply(Operation operation, double a, double b, double weight) noexcept;

// The result of the row that operand selects, or 0.0 for an operand outside
// 0 to 10. The weight is only used by "lerp".
inline double combine(std::uint32_t operand, double a, double b, double weight) noexcept {
    return operand < kOperationCount ? apply(static_cast<Operation>(operand), a, b, weight) : 0.0;
}

// Rows of results: for i below count and j below width,
// out[i * width + j] = combine(operand, a[i * aWidth + j], b[i * bWidth + j], weight).
// aWidth and bWidth are at least width.
void combineRows(std::uint32_t operand, const double* a, std::size_t aWidth, const double* b, std::size_t bWidth,
                 double* out, std::size_t width, std::size_t count, double weight) noexcept;

}  // namespace quor::math

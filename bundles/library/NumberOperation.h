// The Number Math patch's operations on two numbers a and b: the eleven of
// the structure math patches' "Operand" menu, in the same words and with the
// same arithmetic, then four more. IEEE 754 double arithmetic, one rounding
// per operation.
//
//   +       a + b
//   _       a - b
//   x       a * b
//   /       a / b
//   >  >=  ==  <  <=  !=
//           1 when the comparison holds, else +0 (!= also holds when either is NaN)
//   lerp    (b - a) * w + a, w the "Lerp position", unclamped
//   min     the lesser of a and b; NaN if either is NaN; of +0 and -0, a
//   max     the greater likewise
//   modulo  the remainder of a / b with the sign of a, exact (the C library's fmod):
//           NaN when b is 0 or a is infinite
//   power   a to the power b (the C library's pow)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quor::library {

inline constexpr std::array<const char*, 15> kNumberOperationLabels = {
    "+", "_", "x", "/", ">", ">=", "==", "<", "<=", "!=", "lerp", "min", "max", "modulo", "power"};

// The result of the operation at position operation of the menu, or +0 for
// a position beyond it. weight is used by lerp only.
double applyNumberOperation(std::uint32_t operation, double a, double b, double weight) noexcept;

}  // namespace quor::library

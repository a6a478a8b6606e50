/*
 * Computes one number from two by the chosen operation. Comparisons pass through truth to become
 * 1.0 or 0.0, and weight is read by Lerp alone.
 */
#include "structure_math/OperationTable.h"

namespace quor::math {

namespace {
// True is exactly 1.0 and false exactly +0.0, never -0.0.
constexpr double truth(bool value) noexcept { return value ? 1.0 : 0.0; }
}  // namespace

double apply(Operation operation, double a, double b, double weight) noexcept {
    switch (operation) {
        case Operation::Add: return a + b;
        case Operation::Subtract: return a - b;
        case Operation::Multiply: return a * b;
        case Operation::Divide: return a / b;
        case Operation::Greater: return truth(a > b);
        case Operation::GreaterOrEqual: return truth(a >= b);
        case Operation::Equal: return truth(a == b);
        case Operation::Less: return truth(a < b);
        case Operation::LessOrEqual: return truth(a <= b);
        case Operation::NotEqual: return truth(a != b);
        case Operation::Lerp: {
            // Three roundings in this order; no fused multiply-add.
            const double difference = b - a;
            // With a = 2, b = 6 and weight 0.25, difference is 4, scaled is 1 and the result is 3.
            const double scaled = difference * weight;
            return scaled + a;
        }
    }
    // Reached by a value that no case names.
    return 0.0;
}

}  // namespace quor::math

/*
 * Works out the operation table for one pair of numbers or for whole rows. Both ways end in the
 * same inlined switch, so a value computed alone and one computed in a row agree. For rows, the
 * run-time operand is turned into a template argument once, before the loop, instead of being
 * tested per element. Nothing is stored or allocated here: the caller supplies buffers that
 * already fit the widths and the count.
 */
#include "bundles/structure_math/OperationTable.h"

namespace quor::math {

namespace {
// True is exactly 1.0 and false exactly +0.0, never -0.0.
constexpr double truth(bool value) noexcept { return value ? 1.0 : 0.0; }

// The row for operation, inlined into the loops below.
[[gnu::always_inline]] inline double result(Operation operation, double a, double b, double weight) noexcept {
    switch (operation) {
        case Operation::Add:
            return a + b;
        case Operation::Subtract:
            return a - b;
        case Operation::Multiply:
            return a * b;
        case Operation::Divide:
            // A zero divisor follows IEEE 754: 1 / 0 gives infinity and 0 / 0 gives NaN.
            return a / b;
        case Operation::Greater:
            return truth(a > b);
        case Operation::GreaterOrEqual:
            return truth(a >= b);
        case Operation::Equal:
            // Exact comparison without tolerance: -0.0 equals +0.0, and NaN equals nothing, itself
            // included.
            return truth(a == b);
        case Operation::Less:
            return truth(a < b);
        case Operation::LessOrEqual:
            return truth(a <= b);
        case Operation::NotEqual:
            return truth(a != b);
        case Operation::Lerp: {
            // Three roundings in this order; no fused multiply-add.
            const double difference = b - a;
            const double scaled = difference * weight;
            // With a = 2, b = 6 and weight 0.25 this is 4, then 1, then 3. Weight 1 need not give
            // b exactly: a = 1e16 and b = 1 give 0, because the difference rounds to -1e16.
            return scaled + a;
        }
    }
    return 0.0;
}

}  // namespace

double apply(Operation operation, double a, double b, double weight) noexcept {
    return result(operation, a, b, weight);
}

namespace {

// The rows for one operation, chosen once; a loop the compiler can vectorize
// when the rows are packed.
template <Operation operation>
void rowsOf(const double* a, std::size_t aWidth, const double* b, std::size_t bWidth, double* out, std::size_t width,
            std::size_t count, double weight) noexcept {
    // Without gaps between rows, one index covers them all: at width 3, k = 4 is row 1, position
    // 1.
    if (aWidth == width && bWidth == width) {
        for (std::size_t k = 0, n = count * width; k < n; ++k) out[k] = result(operation, a[k], b[k], weight);
        return;
    }
    // Wider input rows are stepped over by their own width: with aWidth 4 and width 3, row 1 reads
    // from a[4] and writes from out[3].
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < width; ++j)
            out[i * width + j] = result(operation, a[i * aWidth + j], b[i * bWidth + j], weight);
}

}  // namespace

void combineRows(std::uint32_t operand, const double* a, std::size_t aWidth, const double* b, std::size_t bWidth,
                 double* out, std::size_t width, std::size_t count, double weight) noexcept {
    using enum Operation;
    // The case numbers must stay in step with the order of Operation, since combine() casts the
    // operand straight to it.
    switch (operand) {
        case 0:
            return rowsOf<Add>(a, aWidth, b, bWidth, out, width, count, weight);
        case 1:
            return rowsOf<Subtract>(a, aWidth, b, bWidth, out, width, count, weight);
        case 2:
            return rowsOf<Multiply>(a, aWidth, b, bWidth, out, width, count, weight);
        case 3:
            return rowsOf<Divide>(a, aWidth, b, bWidth, out, width, count, weight);
        case 4:
            return rowsOf<Greater>(a, aWidth, b, bWidth, out, width, count, weight);
        case 5:
            return rowsOf<GreaterOrEqual>(a, aWidth, b, bWidth, out, width, count, weight);
        case 6:
            return rowsOf<Equal>(a, aWidth, b, bWidth, out, width, count, weight);
        case 7:
            return rowsOf<Less>(a, aWidth, b, bWidth, out, width, count, weight);
        case 8:
            return rowsOf<LessOrEqual>(a, aWidth, b, bWidth, out, width, count, weight);
        case 9:
            return rowsOf<NotEqual>(a, aWidth, b, bWidth, out, width, count, weight);
        case 10:
            return rowsOf<Lerp>(a, aWidth, b, bWidth, out, width, count, weight);
        default:
            // An unknown operand still fills the whole output, with the same 0.0 that combine()
            // gives.
            for (std::size_t k = 0, n = count * width; k < n; ++k) out[k] = 0.0;
    }
}

}  // namespace quor::math

/*
 * Computes one numeric operation picked by its menu position. The case numbers are positions in
 * kNumberOperationLabels, so the labels and this switch must keep the same order.
 */
#include "NumberOperation.h"

#include <cmath>

namespace quor::library {

namespace {
constexpr double truth(bool value) noexcept { return value ? 1.0 : 0.0; }
}  // namespace

double applyNumberOperation(std::uint32_t operation, double a, double b, double weight) noexcept {
    switch (operation) {
        case 0:
            return a + b;
        case 1:
            return a - b;
        case 2:
            return a * b;
        case 3:
            return a / b;
        case 4:
            return truth(a > b);
        case 5:
            return truth(a >= b);
        case 6:
            return truth(a == b);
        case 7:
            return truth(a < b);
        case 8:
            return truth(a <= b);
        case 9:
            return truth(a != b);
        // With a = 10, b = 20 and weight 0.25, the steps give 10, 2.5 and 12.5.
        case 10: {
            const double difference = b - a;
            const double scaled = difference * weight;
            return scaled + a;
        }
        case 11:
            // Comparisons with NaN are false, so without this test min(1, NaN) would return 1; the
            // sum carries the NaN through.
            if (std::isnan(a) || std::isnan(b)) return a + b;
            return b < a ? b : a;
        case 12:
            if (std::isnan(a) || std::isnan(b)) return a + b;
            return b > a ? b : a;
        case 13:
            return std::fmod(a, b);
        case 14:
            return std::pow(a, b);
        default:
            return 0.0;
    }
}

}  // namespace quor::library

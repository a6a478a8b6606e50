/*
 * Provides the steps from a time to an eased value, none of which keeps state: time becomes
 * progress, progress is bent by a menu entry, and the result blends two values. Families are
 * written as "in" curves, except Bounce, whose "out" curve is the written one; the other
 * directions are derived by mirroring and halving.
 */
#include "Easing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Turn.h"

namespace quor::library {

namespace {

// The order must follow kEasingLabels, since ease casts a menu position to it.
enum class Family : std::uint32_t { Quadratic, Cubic, Sine, Exponential, Back, Elastic, Bounce };

constexpr double kBack = 1.70158;

double bounceOut(double p) noexcept {
    // n is d squared, so the first arc reaches 1 at p = 1/d, where the second also starts: n *
    // (0.5/d)^2 + 0.75 = 0.25 + 0.75.
    constexpr double n = 7.5625, d = 2.75;
    if (p < 1.0 / d) return n * p * p;
    if (p < 2.0 / d) {
        const double q = p - 1.5 / d;
        return n * q * q + 0.75;
    }
    if (p < 2.5 / d) {
        const double q = p - 2.25 / d;
        return n * q * q + 0.9375;
    }
    const double q = p - 2.625 / d;
    return n * q * q + 0.984375;
}

double easeIn(Family family, double p) noexcept {
    switch (family) {
        case Family::Quadratic:
            return p * p;
        case Family::Cubic:
            return p * p * p;
        case Family::Sine:
            return 1.0 - std::cos(p * std::numbers::pi / 2.0);
        case Family::Exponential:
            return p > 0.0 ? std::exp2(10.0 * p - 10.0) : 0.0;
        case Family::Back:
            return p * p * ((kBack + 1.0) * p - kBack);
        case Family::Elastic:
            if (!(p > 0.0)) return 0.0;
            if (!(p < 1.0)) return 1.0;
            return -std::exp2(10.0 * p - 10.0) * std::sin((10.0 * p - 10.75) * (2.0 * std::numbers::pi / 3.0));
        case Family::Bounce:
            return 1.0 - bounceOut(1.0 - p);
    }
    return p;
}

double easeOut(Family family, double p) noexcept {
    if (family == Family::Bounce) return bounceOut(p);
    return 1.0 - easeIn(family, 1.0 - p);
}

double easeInOut(Family family, double p) noexcept {
    if (p < 0.5) return easeIn(family, 2.0 * p) / 2.0;
    return (1.0 + easeOut(family, 2.0 * p - 1.0)) / 2.0;
}

}  // namespace

double ease(std::uint32_t easing, double p) noexcept {
    if (easing == 0 || easing >= kEasingLabels.size()) return p;
    // The ends are set, not computed: cos(pi / 2) and the back curve's
    // constants are not exact in binary.
    if (p == 0.0) return 0.0;
    if (p == 1.0) return 1.0;
    // Position 5, "Cubic out": 4 / 3 = 1 is Cubic and 4 % 3 = 1 is out.
    const auto family = static_cast<Family>((easing - 1) / 3);
    switch ((easing - 1) % 3) {
        case 0:
            return easeIn(family, p);
        case 1:
            return easeOut(family, p);
        default:
            return easeInOut(family, p);
    }
}

double progressAt(Repeat repeat, double time, double duration) noexcept {
    // Negated so that a NaN duration also ends here.
    if (!(duration > 0.0)) return 1.0;
    const double u = time / duration;
    switch (repeat) {
        case Repeat::Once:
            // Infinity over infinity gives NaN, which clamp would pass through.
            if (std::isnan(u)) return 0.0;
            return std::clamp(u, 0.0, 1.0);
        case Repeat::Loop:
            return cycleOf(u);
        case Repeat::MirroredLoop: {
            // One cycle spans two durations: at u = 1.5, w = 2 * 0.75 = 1.5, which folds back to
            // 0.5.
            const double w = 2.0 * cycleOf(u / 2.0);
            return w <= 1.0 ? w : 2.0 - w;
        }
    }
    return 0.0;
}

double interpolate(double start, double end, double e) noexcept { return start * (1.0 - e) + end * e; }

}  // namespace quor::library

/*
 * Stores a number as an unsigned integer or a double, with floats widened to double, and answers
 * conversions, equality, hashing and text from it. Equality compares integers exactly, while the
 * hash goes through doubleValue for each kind, so equal numbers of different kinds hash alike.
 */
#include "platform/NSNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "platform/NSString.h"

Ref<NSNumber> NSNumber::numberWithDouble(double value) { return make<NSNumber>(Kind::Double, value, 0); }

Ref<NSNumber> NSNumber::numberWithFloat(float value) {
    return make<NSNumber>(Kind::Float, static_cast<double>(value), 0);
}

Ref<NSNumber> NSNumber::numberWithUnsignedInteger(std::uint64_t value) {
    return make<NSNumber>(Kind::UnsignedInteger, 0.0, value);
}

double NSNumber::doubleValue() const noexcept {
    return kind_ == Kind::UnsignedInteger ? static_cast<double>(value_.u) : value_.d;
}

float NSNumber::floatValue() const noexcept { return static_cast<float>(doubleValue()); }

std::uint64_t NSNumber::unsignedIntegerValue() const noexcept {
    if (kind_ == Kind::UnsignedInteger) return value_.u;
    const double d = std::trunc(value_.d);
    if (!(d > 0)) return 0;  // negative, zero and NaN
    // This bound is 2^64. Converting a double that large to a 64-bit integer is undefined, so the
    // result is capped instead.
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(d);
}

bool NSNumber::isEqual(const NSObject* other) const noexcept {
    const NSNumber* n = as<NSNumber>(other);
    if (n == nullptr) return false;
    if (kind_ == Kind::UnsignedInteger && n->kind_ == Kind::UnsignedInteger) return value_.u == n->value_.u;
    // An integer and a double are equal only when the double is exactly that
    // integer; rounding the integer to a double would make 2^53 + 1 equal 2^53.
    if (kind_ == Kind::UnsignedInteger || n->kind_ == Kind::UnsignedInteger) {
        const std::uint64_t u = kind_ == Kind::UnsignedInteger ? value_.u : n->value_.u;
        const double d = kind_ == Kind::UnsignedInteger ? n->value_.d : value_.d;
        // The range test also rejects NaN and must come before the cast below, which is undefined
        // outside that range. 2.5 fails the trunc test, so it equals no integer.
        if (!(d >= 0 && d < 18446744073709551616.0) || std::trunc(d) != d) return false;
        return static_cast<std::uint64_t>(d) == u;
    }
    const double a = doubleValue(), b = n->doubleValue();
    // NaN equals NaN here, so a NaN key can be found again.
    return a == b || (std::isnan(a) && std::isnan(b));
}

std::size_t NSNumber::hash() const noexcept {
    const double d = doubleValue();
    if (d == 0) return 0;  // +0 and -0 are equal
    if (std::isnan(d)) return 1;
    // The integers 2^53 and 2^53 + 1 round to the same double and so share a hash, although
    // isEqual tells them apart.
    return std::hash<double>{}(d);
}

Ref<NSString> NSNumber::description() const {
    if (kind_ == Kind::UnsignedInteger) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, value_.u);
        return make<NSString>(std::string(buf, r.ptr));
    }
    if (kind_ == Kind::Float) {
        // Narrowing restores the original float, so 0.1f reads as 0.1 and not as the longer digits
        // of its widened value. Infinities and NaN take the double path.
        const float f = static_cast<float>(value_.d);
        if (std::isfinite(f)) {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, f);
            return make<NSString>(std::string(buf, r.ptr));
        }
    }
    return make<NSString>(quor::shortestText(value_.d));
}

bool NSNumber::respondsToSelector(NSSelector selector) const noexcept {
    return selector == NSSelector::descriptionWithLocale;
}

Ref<NSString> NSNumber::descriptionWithLocale(const NSObject*) const { return description(); }

// An immutable number. Numbers compare and hash by value, so 1 made as an
// unsigned integer equals 1.0 made as a double. The text of a number is the
// shortest decimal that reads back to the same value ("nan", "inf", "-inf"
// for the special values), whatever the process locale.
#pragma once

#include <cstdint>
#include <string>

#include "platform/NSObject.h"
#include "platform/ShortestText.h"

class QUOR_PLATFORM_API NSNumber : public NSObject {
public:
    static constexpr std::uint8_t kClassBit = kNumberBit;
    using ClassBitOwner = NSNumber;

    enum class Kind : std::uint8_t { Double, Float, UnsignedInteger };

    static Ref<NSNumber> numberWithDouble(double value);
    static Ref<NSNumber> numberWithFloat(float value);
    static Ref<NSNumber> numberWithUnsignedInteger(std::uint64_t value);

    Kind kind() const noexcept { return kind_; }
    double doubleValue() const noexcept;
    float floatValue() const noexcept;
    // Truncates toward zero; negative and NaN give 0, values beyond the range saturate.
    std::uint64_t unsignedIntegerValue() const noexcept;

    bool isEqual(const NSObject* other) const noexcept override;
    std::size_t hash() const noexcept override;
    Ref<NSString> description() const override;
    bool respondsToSelector(NSSelector selector) const noexcept override;
    Ref<NSString> descriptionWithLocale(const NSObject* locale) const override;

    NSNumber(Kind kind, double d, std::uint64_t u) noexcept : kind_(kind) {
        addClassBit(kNumberBit);
        if (kind == Kind::UnsignedInteger)
            value_.u = u;
        else
            value_.d = d;
    }

private:
    Kind kind_;
    union {
        double d;         // Double and Float
        std::uint64_t u;  // UnsignedInteger
    } value_;
};

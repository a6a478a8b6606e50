// Numbers: the shortest round-trip text whatever the locale, the special
// values, and equality and hashing by value across the kinds of number.
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"
#include "tests/support/SameDouble.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Builds NSNumber objects from doubles, floats and unsigned 64-bit integers and checks what comes
// back out: their text, their equality and hash, and their conversions. Most tests run a table of
// cases through one loop, so covering another value usually means adding a row. The dictionary
// test depends on the rules the equality table checks, since a lookup needs equal keys to share a
// hash.
class Numbers : public quor::test::ObjectCountTest {};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns a std::string by value, so the text stays valid after the temporary string from
// description() is gone.
std::string text(const Ref<NSNumber>& n) { return n->description()->UTF8String(); }

TEST_F(Numbers, TextIsTheShortestThatReadsBack) {
    struct Case {
        Ref<NSNumber> number;
        const char* expected;
    };
    // 1.0 / 3.0 needs sixteen digits, because fewer would read back as another double. 5e-324 is
    // the smallest subnormal, and a single digit is enough to identify it. Zero and infinity keep
    // their sign in the text, while both NaN rows expect plain "nan".
    const std::vector<Case> cases = {
        {NSNumber::numberWithDouble(0.1), "0.1"},
        {NSNumber::numberWithDouble(1.0), "1"},
        {NSNumber::numberWithDouble(-2.5), "-2.5"},
        {NSNumber::numberWithDouble(1.0 / 3.0), "0.3333333333333333"},
        {NSNumber::numberWithDouble(123456789012.0), "123456789012"},
        {NSNumber::numberWithDouble(1e300), "1e+300"},
        {NSNumber::numberWithDouble(5e-324), "5e-324"},
        {NSNumber::numberWithDouble(0.0), "0"},
        {NSNumber::numberWithDouble(-0.0), "-0"},
        {NSNumber::numberWithDouble(kNaN), "nan"},
        {NSNumber::numberWithDouble(-kNaN), "nan"},
        {NSNumber::numberWithDouble(kInf), "inf"},
        {NSNumber::numberWithDouble(-kInf), "-inf"},
        {NSNumber::numberWithFloat(0.1f), "0.1"},  // shortest for the float, not for its double
        {NSNumber::numberWithFloat(-kInf), "-inf"},
        {NSNumber::numberWithUnsignedInteger(0), "0"},
        {NSNumber::numberWithUnsignedInteger(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.number), c.expected);
        // With a null locale the text has to match description().
        EXPECT_EQ(c.number->descriptionWithLocale(nullptr)->UTF8String(), c.expected);
    }
}

TEST_F(Numbers, TextReadsBackToTheSameBits) {
    // 1e-310 is subnormal; the next two values are the smallest normal and the largest finite
    // double. 0.2 + 0.1 lands one step above 0.3, so a text shortened to "0.3" would fail.
    // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already rounded to
    // 9007199254740992.
    for (double value : {0.1, 0.2 + 0.1, 1e-310, 2.2250738585072014e-308, 1.7976931348623157e308, -123.456e-7,
                         9007199254740993.0, 0.30000000000000004}) {
        const std::string t = text(NSNumber::numberWithDouble(value));
        // strtod expects the decimal point of the process locale, so this relies on a locale that
        // uses a dot, as the "C" locale at program start does.
        const double back = std::strtod(t.c_str(), nullptr);
        EXPECT_SAME_DOUBLE(value, back) << t;
    }
}

TEST_F(Numbers, TextIgnoresTheProcessLocale) {
    // A null name queries without changing anything. The answer is copied because a later
    // setlocale call may overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* german = nullptr;
    // Systems spell the locale's name differently, so the first spelling accepted wins. A refused
    // name returns null and leaves the locale as it was, so the skip below has nothing to restore.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
        if ((german = std::setlocale(LC_ALL, name)) != nullptr) break;
    if (german == nullptr) GTEST_SKIP() << "no German locale installed";
    // All three texts are made while the decimal point is a comma; formatting that followed the
    // locale would give "0,5" here.
    const std::string half = text(NSNumber::numberWithDouble(0.5));
    const std::string big = text(NSNumber::numberWithDouble(1234567.25));
    const std::string formatted = NSString::stringWithFormat("%.2f", 0.5)->UTF8String();
    // Restored before the checks, so a failing check cannot leave the German locale in force for
    // later tests.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(half, "0.5");
    EXPECT_EQ(big, "1234567.25");
    EXPECT_EQ(formatted, "0.50");
}

TEST_F(Numbers, EqualAndHashByValueAcrossKinds) {
    struct Case {
        Ref<NSNumber> a, b;
        bool equal;
    };
    // From 2^53 = 9007199254740992 on, doubles no longer hold every whole number: 2^53 + 1 rounds
    // to 2^53.
    const std::uint64_t twoTo53 = std::uint64_t{1} << 53;
    // 0.1f widens to about 0.10000000149, so it differs from the double 0.1, whereas 1.0f is
    // exact. The largest unsigned value would round up to 2^64 as a double and then wrongly match
    // 18446744073709551616.0.
    const std::vector<Case> cases = {
        {NSNumber::numberWithUnsignedInteger(1), NSNumber::numberWithDouble(1.0), true},
        {NSNumber::numberWithFloat(1.0f), NSNumber::numberWithDouble(1.0), true},
        {NSNumber::numberWithFloat(0.5f), NSNumber::numberWithUnsignedInteger(0), false},
        {NSNumber::numberWithDouble(0.0), NSNumber::numberWithDouble(-0.0), true},
        {NSNumber::numberWithUnsignedInteger(0), NSNumber::numberWithDouble(-0.0), true},
        {NSNumber::numberWithDouble(kNaN), NSNumber::numberWithFloat(std::nanf("")), true},  // a NaN key is found again
        {NSNumber::numberWithDouble(kInf), NSNumber::numberWithDouble(-kInf), false},
        {NSNumber::numberWithFloat(0.1f), NSNumber::numberWithDouble(0.1), false},
        {NSNumber::numberWithDouble(2.5), NSNumber::numberWithDouble(2.5), true},
        {NSNumber::numberWithDouble(2.5), NSNumber::numberWithDouble(2.25), false},
        // Large integers compare exactly, not after rounding to a double.
        {NSNumber::numberWithUnsignedInteger(twoTo53 + 1), NSNumber::numberWithDouble(static_cast<double>(twoTo53)),
         false},
        {NSNumber::numberWithUnsignedInteger(twoTo53), NSNumber::numberWithDouble(static_cast<double>(twoTo53)), true},
        {NSNumber::numberWithUnsignedInteger(std::numeric_limits<std::uint64_t>::max()),
         NSNumber::numberWithDouble(18446744073709551616.0), false},
        {NSNumber::numberWithUnsignedInteger(twoTo53 + 1), NSNumber::numberWithUnsignedInteger(twoTo53), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.a) + " vs " + text(c.b));
        // Asked from both sides, because a and b may be of different kinds and equality has to be
        // symmetric.
        EXPECT_EQ(c.a->isEqual(c.b.get()), c.equal);
        EXPECT_EQ(c.b->isEqual(c.a.get()), c.equal);
        // Unequal numbers may share a hash, so the hash is compared just for equal pairs.
        if (c.equal) {
            EXPECT_EQ(c.a->hash(), c.b->hash());
        }
    }
    EXPECT_FALSE(NSNumber::numberWithDouble(1)->isEqual(NSString::stringWithUTF8String("1").get()));
    EXPECT_FALSE(NSNumber::numberWithDouble(1)->isEqual(nullptr));
}

TEST_F(Numbers, EqualNumbersAreOneDictionaryKey) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    d->setObjectForKey(NSString::stringWithUTF8String("first"), NSNumber::numberWithUnsignedInteger(1));
    // The value comes first and the key second. 1.0 equals the unsigned 1, so "second" replaces
    // "first"; -0.0 then adds the other entry, which makes two.
    d->setObjectForKey(NSString::stringWithUTF8String("second"), NSNumber::numberWithDouble(1.0));
    d->setObjectForKey(NSString::stringWithUTF8String("zero"), NSNumber::numberWithDouble(-0.0));
    EXPECT_EQ(d->count(), 2u);
    auto* value = as<NSString>(d->objectForKey(NSNumber::numberWithFloat(1.0f).get()));
    // Stops the test here on null, since value is dereferenced next.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->UTF8String(), "second");
    EXPECT_NE(d->objectForKey(NSNumber::numberWithUnsignedInteger(0).get()), nullptr);
}

TEST_F(Numbers, ConversionsTruncateAndSaturate) {
    struct Case {
        double value;
        std::uint64_t expected;
    };
    // The fraction is dropped, negatives and NaN become 0, and values above the range become the
    // maximum. In C++ a plain cast of an out-of-range double to an integer is undefined, so these
    // rows need a range check inside the conversion.
    for (const Case& c : std::vector<Case>{{2.9, 2},
                                           {-1.5, 0},
                                           {-0.0, 0},
                                           {kNaN, 0},
                                           {1e30, std::numeric_limits<std::uint64_t>::max()},
                                           {kInf, std::numeric_limits<std::uint64_t>::max()},
                                           {9007199254740992.0, 9007199254740992u}})
        EXPECT_EQ(NSNumber::numberWithDouble(c.value)->unsignedIntegerValue(), c.expected) << c.value;

    EXPECT_EQ(NSNumber::numberWithUnsignedInteger(7)->doubleValue(), 7.0);
    // Widening keeps the float's exact value, so the result is 0.1f as a double and not 0.1.
    EXPECT_EQ(NSNumber::numberWithFloat(0.1f)->doubleValue(), static_cast<double>(0.1f));
    EXPECT_EQ(NSNumber::numberWithDouble(0.1)->floatValue(), 0.1f);
    // A detour through double would turn this maximum into 2^64.
    EXPECT_EQ(NSNumber::numberWithUnsignedInteger(std::numeric_limits<std::uint64_t>::max())->unsignedIntegerValue(),
              std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

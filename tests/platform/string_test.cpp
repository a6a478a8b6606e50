// Strings: equality and hashing by text, and the checked format helpers.
#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks that strings compare by their characters whichever class holds them, and that formatting
// matches each placeholder against the type of its argument. Valid formats are compared with
// literal text, or with quor::strprintf where a literal would be too long or depend on the system.
// Invalid ones must raise an exception. The mutable string is tested as a buffer that grows by
// appending and whose description does not change with it.
class Strings : public quor::test::ObjectCountTest {};

Ref<NSString> S(const char* text) { return NSString::stringWithUTF8String(text); }

TEST_F(Strings, EqualAndHashByText) {
    Ref<NSString> a = S("index 7"), b = S("index 7"), c = S("index 8");
    Ref<NSMutableString> m = NSMutableString::string();
    m->appendUTF8("index 7");

    // Two separate objects, so the equalities below come from the text and not from identity.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_TRUE(a->isEqual(m.get()));
    EXPECT_TRUE(m->isEqual(a.get()));
    EXPECT_EQ(a->hash(), b->hash());
    // Equal strings must hash alike across the two classes, or a dictionary could miss a key.
    EXPECT_EQ(a->hash(), m->hash());
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(a->isEqualToString(nullptr));
    // The text "1" and the number 1 are different objects by value, the same answer NSNumber gives
    // from its side.
    EXPECT_FALSE(S("1")->isEqual(NSNumber::numberWithUnsignedInteger(1).get()));
    EXPECT_TRUE(S("")->isEqual(NSString::string().get()));
}

TEST_F(Strings, DescriptionOfAMutableStringIsASnapshot) {
    Ref<NSMutableString> m = NSMutableString::string();
    m->appendUTF8("before");
    Ref<NSString> snapshot = m->description();
    m->appendUTF8(" after");
    EXPECT_EQ(snapshot->UTF8String(), "before");
    // The snapshot is an immutable string, not a second mutable one.
    EXPECT_FALSE(isKindOf<NSMutableString>(snapshot.get()));

    Ref<NSString> plain = S("x");
    EXPECT_EQ(plain->description().get(), plain.get());  // an immutable string is its own text
}

// format is a callable because each row passes other argument types; it runs in the loop, where a
// mismatch is reported with the row's name.
struct FormatCase {
    const char* name;
    std::function<Ref<NSString>()> format;
    const char* expected;
};

TEST_F(Strings, FormatsEachPlaceholder) {
    // In the width row, %5i pads 42 on the left and %-5i on the right; %05i makes -42 into -0042,
    // since the sign counts towards the five characters. A precision on %s cuts the text, so %.2s
    // keeps "xy" of "xyz". Both %s and %@ take a std::string, which C's printf could not.
    const std::vector<FormatCase> cases = {
        {"index key", [] { return NSString::stringWithFormat("%i", 42); }, "42"},
        {"negative", [] { return NSString::stringWithFormat("%d", -7); }, "-7"},
        {"most negative", [] { return NSString::stringWithFormat("%lld", std::numeric_limits<long long>::min()); },
         "-9223372036854775808"},
        {"unsigned", [] { return NSString::stringWithFormat("%llu", std::numeric_limits<std::uint64_t>::max()); },
         "18446744073709551615"},
        {"size", [] { return NSString::stringWithFormat("%zu", std::size_t{3}); }, "3"},
        {"hex", [] { return NSString::stringWithFormat("%x %X", 255u, 255u); }, "ff FF"},
        {"width and flags", [] { return NSString::stringWithFormat("[%5i|%-5i|%05i|%+i]", 42, 42, -42, 42); },
         "[   42|42   |-0042|+42]"},
        {"fixed", [] { return NSString::stringWithFormat("%f %.2f", 1.5, 2.0 / 3.0); }, "1.500000 0.67"},
        {"general and exponent", [] { return NSString::stringWithFormat("%g %e", 0.0001, 12345.0); },
         "0.0001 1.234500e+04"},
        {"text", [] { return NSString::stringWithFormat("%s/%.2s", "abc", std::string("xyz")); }, "abc/xy"},
        {"character and percent", [] { return NSString::stringWithFormat("%c%%", 'A'); }, "A%"},
        {"object", [] { return NSString::stringWithFormat("<%@>", S("v")); }, "<v>"},
        {"number object", [] { return NSString::stringWithFormat("%@", NSNumber::numberWithDouble(0.1)); }, "0.1"},
        {"null object", [] { return NSString::stringWithFormat("%@", static_cast<const NSObject*>(nullptr)); },
         "(null)"},
        {"text through %@", [] { return NSString::stringWithFormat("%@{", std::string("    ")); }, "    {"},
        {"dictionary object",
         [] {
             // Each pair lists the value first and the key second, hence "k = v". The raw pointers
             // stay valid because the temporary strings live until the whole return expression is
             // done.
             return NSString::stringWithFormat(
                 "%@", NSDictionary::dictionaryWithObjectsAndKeys({{S("v").get(), S("k").get()}}));
         },
         "{\n    k = v;\n}\n"},
        {"nothing to insert", [] { return NSString::stringWithFormat("plain"); }, "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format()->UTF8String(), c.expected) << c.name;
}

TEST_F(Strings, LongFixedTextIsWrittenInFull) {
    // 1e300 has 301 integer digits; with 300 decimals the text needs 602 characters.
    for (double value : {1e300, -1.7976931348623157e308}) {
        // The second value needs even more room: a sign, 309 integer digits, the point and 300
        // decimals make 611 characters. A buffer of fixed size chosen for everyday numbers would
        // cut it short.
        EXPECT_EQ(NSString::stringWithFormat("%.300f", value)->UTF8String(), quor::strprintf("%.300f", value));
    }
}

TEST_F(Strings, PointerPlaceholderPrintsTheAddress) {
    int x = 0;
    const std::string text = NSString::stringWithFormat("%p", static_cast<const void*>(&x))->UTF8String();
    // C libraries write %p differently, so the expected text is made from the same address and not
    // spelled out.
    EXPECT_EQ(text, quor::strprintf("%p", static_cast<void*>(&x)));
}

TEST_F(Strings, FormatMismatchRaisesInvalidArgument) {
    // With printf a wrong or missing argument is undefined behaviour; here each row has to raise
    // instead. "50%" stops right after the percent sign, with no conversion letter to read. The
    // last row covers the append path, which must check its arguments in the same way.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"integer for a double", [] { NSString::stringWithFormat("%i", 1.5); }},
        {"double for an integer", [] { NSString::stringWithFormat("%f", 1); }},
        {"integer for an object", [] { NSString::stringWithFormat("%@", 3); }},
        {"object for text", [] { NSString::stringWithFormat("%s", S("x")); }},
        {"text for a pointer", [] { NSString::stringWithFormat("%p", "x"); }},
        {"too few arguments", [] { NSString::stringWithFormat("%i %i", 1); }},
        {"too many arguments", [] { NSString::stringWithFormat("%i", 1, 2); }},
        {"ends inside a placeholder", [] { NSString::stringWithFormat("50%", 1); }},
        {"unknown placeholder", [] { NSString::stringWithFormat("%k", 1); }},
        {"appendFormat checks too", [] { NSMutableString::string()->appendFormat("%@", 2.5); }},
    };
    for (const auto& [name, call] : cases) {
        try {
            call();
            ADD_FAILURE() << name << ": no error";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException) << name;
            // Looks for a single word, so the message can be reworded as long as it still mentions
            // the format.
            EXPECT_NE(e.reason().find("format"), std::string::npos) << name << ": " << e.reason();
        }
    }
}

TEST_F(Strings, AppendingBuildsOneText) {
    Ref<NSMutableString> text = NSMutableString::stringWithCapacity(64);
    text->appendFormat("%@{\n", std::string("  "));
    text->appendString(S("k = v;").get());
    text->appendFormat("%@", S("\n"));
    text->appendUTF8("}");
    EXPECT_EQ(text->UTF8String(), "  {\nk = v;\n}");
    // A refused append must leave the text as it was, which the repeated comparison confirms.
    EXPECT_THROW(text->appendString(nullptr), NSException);
    EXPECT_EQ(text->UTF8String(), "  {\nk = v;\n}");
}

TEST_F(Strings, StrprintfFormatsLikePrintf) {
    EXPECT_EQ(quor::strprintf("%s=%d", "port", -3), "port=-3");
    EXPECT_EQ(quor::strprintf("%s", ""), "");
    // A long result must come back whole, with its length set by the text and not by a buffer.
    EXPECT_EQ(quor::strprintf("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

}  // namespace

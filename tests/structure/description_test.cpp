// The description text of the ordered container and DescriptionForObject:
// line shapes, indentation, nesting at the same level, no quoting, key
// order, and the mutation check during the walk.
#include "structure/OrderedDictionary.h"

#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRows.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Builds ordered containers, asks for their text at a chosen level and compares it character by
// character. Small probe classes record which description method was called and with what locale
// and level, which shows the order of preference in DescriptionForObject. Other tests change a
// container from inside its own walk, go past the deepest level, and compare a container made from
// rows with one filled by hand. Many expected texts depend on entries appearing in the order they
// were stored.
class Description : public quor::test::ObjectCountTest {};

Ref<NSString> S(const std::string& text) { return NSString::stringWithUTF8String(text); }

// Takes each pair key first, whereas setObjectForKey takes the value first. Entries are stored in
// the order listed, and that order shows in the text.
Ref<OrderedDictionary> withEntries(std::initializer_list<std::pair<Ref<NSObject>, Ref<NSObject>>> entries) {
    Ref<OrderedDictionary> d = OrderedDictionary::init();
    for (const auto& [key, value] : entries) d->setObjectForKey(value, key);
    return d;
}

// The locale comes last and defaults to null, so layout tests can leave it out; the container's
// own method takes it first.
std::string describe(const NSDictionary& d, std::uint64_t level, const NSObject* locale = nullptr) {
    return d.descriptionWithLocaleIndent(locale, level)->UTF8String();
}

// Records how it was asked for its text. Which requests it answers is chosen
// per instance through the two base classes.
struct Calls {
    // locale and level keep the arguments of the latest request that carried them.
    const NSObject* locale = nullptr;
    std::uint64_t level = 0;
    // One counter for each form of request, so a test can show both that the right form was used
    // and that the others were not.
    int indent = 0, withLocale = 0, plain = 0;
};

// Overrides description() alone and leaves respondsToSelector() as NSObject has it. The Calls
// object is held by reference, so it must outlive the probe; this is also what lets const methods
// count.
class PlainProbe : public NSObject {
public:
    explicit PlainProbe(Calls& calls) : calls_(calls) {}
    Ref<NSString> description() const override {
        ++calls_.plain;
        return NSString::stringWithUTF8String("plain");
    }

protected:
    Calls& calls_;
};

// Claims the locale form and denies every other selector. It still inherits the counting
// description(), so a caller that falls through to the plain form shows up in plain.
class LocaleProbe : public PlainProbe {
public:
    using PlainProbe::PlainProbe;
    bool respondsToSelector(NSSelector selector) const noexcept override {
        return selector == NSSelector::descriptionWithLocale;
    }
    Ref<NSString> descriptionWithLocale(const NSObject* locale) const override {
        ++calls_.withLocale;
        calls_.locale = locale;
        return NSString::stringWithUTF8String("with locale");
    }
};

// Claims both the locale and the indent form. A caller that answers "with indent" has therefore
// preferred that form and not merely taken the one on offer.
class IndentProbe : public LocaleProbe {
public:
    using LocaleProbe::LocaleProbe;
    bool respondsToSelector(NSSelector selector) const noexcept override {
        return selector == NSSelector::descriptionWithLocale || selector == NSSelector::descriptionWithLocaleIndent;
    }
    Ref<NSString> descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const override {
        ++calls_.indent;
        calls_.locale = locale;
        calls_.level = level;
        return NSString::stringWithUTF8String("with indent");
    }
};

// A string that counts requests for its description.
class CountingString : public NSString {
public:
    // The count lives outside the object, so the test can read it directly; the caller's int must
    // outlive the string.
    CountingString(std::string text, int& calls) : NSString(std::move(text)), calls_(calls) {}
    Ref<NSString> description() const override {
        ++calls_;
        return NSString::description();
    }

private:
    int& calls_;
};

TEST_F(Description, LineShapesAndIndentation) {
    // Wraps the dictionary {X = v} as the value of key 1. Being a function, it gives each of the
    // two rows that use it a container of its own.
    auto nested = [] { return withEntries({{S("1"), withEntries({{S("X"), S("v")}})}}); };
    struct Case {
        const char* name;
        std::function<Ref<OrderedDictionary>()> make;
        std::uint64_t level;
        const char* expected;
    };
    // One level is four spaces: braces stand at 4 * level and entries four further in. A nested
    // dictionary gets its container's level, not one more. At level 1 its opening brace brings its
    // own four spaces after "1 = ", X lines up with 1 at eight spaces, and the newline that ends
    // the nested text pushes the semicolon onto a line of its own.
    const std::vector<Case> cases = {
        {"empty", [] { return OrderedDictionary::init(); }, 0, "{\n}\n"},
        {"empty at level 2", [] { return OrderedDictionary::init(); }, 2, "        {\n        }\n"},
        {"one entry at level 1",
         [] {
             return withEntries({{S("7"), S("v")}});
         },
         1, "    {\n        7 = v;\n    }\n"},
        {"nested at level 0", nested, 0,
         "{\n"
         "    1 = {\n"
         "    X = v;\n"
         "}\n"
         ";\n"
         "}\n"},
        {"nested at level 1", nested, 1,
         "    {\n"
         "        1 =     {\n"
         "        X = v;\n"
         "    }\n"
         ";\n"
         "    }\n"},
        {"odd characters stay unquoted",
         [] {
             // The line break inside the value is copied as it stands, so "z" starts at the
             // margin. An empty key and value leave just " = " between the indent and the
             // semicolon.
             return withEntries({{S("a b=c;{}"), S("x = y;\nz")}, {S(""), S("")}});
         },
         0,
         "{\n"
         "    a b=c;{} = x = y;\n"
         "z;\n"
         "     = ;\n"
         "}\n"},
        {"numbers describe themselves",
         [] {
             // The last entry uses a number as its key, which is written by its text like any
             // other key.
             return withEntries({{S("a"), NSNumber::numberWithDouble(0.1)},
                                 {S("b"), NSNumber::numberWithDouble(-0.0)},
                                 {S("c"), NSNumber::numberWithDouble(std::nan(""))},
                                 {S("d"), NSNumber::numberWithDouble(-std::numeric_limits<double>::infinity())},
                                 {NSNumber::numberWithUnsignedInteger(3), NSNumber::numberWithFloat(0.1f)}});
         },
         0, "{\n    a = 0.1;\n    b = -0;\n    c = nan;\n    d = -inf;\n    3 = 0.1;\n}\n"},
        {"a point member is described by the plain dictionary, at the same level",
         [] {
             // Objects come first and keys second, paired by position: 1.5 with X, -2 with Y and 0
             // with Z.
             return withEntries(
                 {{S("1"), NSDictionary::initWithObjectsForKeys(
                               NSArray::arrayWithObjects(NSNumber::numberWithDouble(1.5),
                                                         NSNumber::numberWithDouble(-2), NSNumber::numberWithDouble(0))
                                   .get(),
                               NSArray::arrayWithObjects(S("X"), S("Y"), S("Z")).get())}});
         },
         1,
         "    {\n"
         "        1 =     {\n"
         "        X = 1.5;\n"
         "        Y = -2;\n"
         "        Z = 0;\n"
         "    }\n"
         ";\n"
         "    }\n"},
    };
    // The container is a temporary that lives until describe() has returned its text.
    for (const auto& c : cases) EXPECT_EQ(describe(*c.make(), c.level), c.expected) << c.name;
}

TEST_F(Description, EntriesFollowTheKeyOrder) {
    // Keys go in as 1 to 20 and then as 20 to 1; in the second pass n = 1 stores key 20. A
    // container that sorted its keys would pass the first and fail the second.
    for (bool upward : {true, false}) {
        Ref<OrderedDictionary> d = OrderedDictionary::init();
        Ref<NSMutableDictionary> plain = NSMutableDictionary::dictionary();
        std::string expected = "{\n";
        for (int n = 1; n <= 20; ++n) {
            const std::string k = std::to_string(upward ? n : 21 - n);
            d->setObjectForKey(S("v" + k), S(k));
            plain->setObjectForKey(S("v" + k), S(k));
            expected += "    " + k + " = v" + k + ";\n";
        }
        expected += "}\n";
        EXPECT_EQ(describe(*d, 0), expected);
        // description() and %@ must both give the text of level 0 with no locale.
        EXPECT_EQ(d->description()->UTF8String(), expected);
        EXPECT_EQ(NSString::stringWithFormat("%@", d)->UTF8String(), expected);
        // plain holds the same entries as a control. If its text matched as well, the falling pass
        // would not prove that OrderedDictionary keeps the order of storing.
        if (!upward) {
            EXPECT_NE(describe(*plain, 0), expected) << "the plain dictionary would pass too";
        }
    }
}

TEST_F(Description, DescriptionForObjectChoosesByWhatTheObjectAnswers) {
    Ref<NSString> locale = S("de_DE");
    // Declared before the table because the probes in it write to these through references.
    Calls indent, withLocale, plain;
    struct Case {
        const char* name;
        Ref<NSObject> object;
        const char* expected;
        Calls* calls;
    };
    const std::vector<Case> cases = {
        {"indent first", make<IndentProbe>(indent), "with indent", &indent},
        {"then locale", make<LocaleProbe>(withLocale), "with locale", &withLocale},
        {"then plainly", make<PlainProbe>(plain), "plain", &plain},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescriptionForObject(c.object.get(), locale.get(), 3)->UTF8String(), c.expected) << c.name;
    // Exactly one request, in the indent form, with no fall through to the lesser ones. The locale
    // is compared by pointer, so it must be passed on as the same object.
    EXPECT_EQ(indent.indent, 1);
    EXPECT_EQ(indent.withLocale + indent.plain, 0);
    EXPECT_EQ(indent.locale, locale.get());
    EXPECT_EQ(indent.level, 3u);
    EXPECT_EQ(withLocale.withLocale, 1);
    EXPECT_EQ(withLocale.plain, 0);
    EXPECT_EQ(withLocale.locale, locale.get());
    EXPECT_EQ(plain.plain, 1);

    // A string is its own text: the same object, never asked for a description.
    int asked = 0;
    Ref<CountingString> key = make<CountingString>("k", asked);
    Ref<NSString> text = DescriptionForObject(key.get(), locale.get(), 0);
    EXPECT_EQ(text.get(), key.get());
    EXPECT_EQ(DescriptionForObject(nullptr, nullptr, 0)->UTF8String(), "(null)");

    // Inside the container: keys and values get the same locale and level.
    Calls nestedCalls;
    // key is the counting string from above, so the final check on asked also covers its use as a
    // key during the walk.
    Ref<OrderedDictionary> d = withEntries({{key, make<IndentProbe>(nestedCalls)}});
    // At level 2 the braces have eight spaces and the entry twelve. The probe must see level 2 as
    // well, since the container passes on its own level unchanged.
    EXPECT_EQ(describe(*d, 2, locale.get()), "        {\n            k = with indent;\n        }\n");
    EXPECT_EQ(nestedCalls.level, 2u);
    EXPECT_EQ(nestedCalls.locale, locale.get());
    EXPECT_EQ(asked, 0);
}

// Stores a new key into its container when asked for its text.
class Meddler : public NSObject {
public:
    explicit Meddler(OrderedDictionary* target) : target_(target) {}
    bool respondsToSelector(NSSelector selector) const noexcept override {
        return selector == NSSelector::descriptionWithLocale;
    }
    // Changes the container in the middle of its walk and then returns normally, so the error has
    // to come from the walk noticing the change.
    Ref<NSString> descriptionWithLocale(const NSObject*) const override {
        target_->setObjectForKey(NSString::stringWithUTF8String("late"), NSString::stringWithUTF8String("late"));
        return NSString::stringWithUTF8String("meddled");
    }

private:
    OrderedDictionary* target_;  // not owned: the container owns this object
};

TEST_F(Description, ChangeDuringTheWalkRaisesTheMutationError) {
    for (std::size_t position : {0u, 16u}) {  // in the first batch and in a later one
        Ref<OrderedDictionary> d = OrderedDictionary::init();
        for (int i = 0; i < 20; ++i) d->setObjectForKey(S("v"), S(std::to_string(i)));
        // Stored under a key that already exists, so it replaces a "v" and there are still twenty
        // entries when the walk starts.
        d->setObjectForKey(make<Meddler>(d.get()), S(std::to_string(position)));
        try {
            describe(*d, 0);
            ADD_FAILURE() << "no error at " << position;
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSGenericException) << e.reason();
        }
        d->removeObjectForKey(S(std::to_string(position)).get());  // break the meddler's hold before release
    }
}

TEST_F(Description, LevelTooDeepToIndentRaises) {
    Ref<OrderedDictionary> d = withEntries({{S("k"), S("v")}});
    // The text has three lines: the opening brace, the entry and the closing brace. Each gains 4 *
    // kMaxDescriptionLevel spaces over the level 0 text, which gives the sum expected here.
    EXPECT_EQ(describe(*d, OrderedDictionary::kMaxDescriptionLevel).size(),
              3 * 4 * OrderedDictionary::kMaxDescriptionLevel + std::string("{\n    k = v;\n}\n").size());
    try {
        // Four times this level does not fit in 64 bits, so it has to be refused before a width is
        // worked out from it.
        describe(*d, std::numeric_limits<std::uint64_t>::max());
        ADD_FAILURE() << "no error";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_NE(e.reason().find("level"), std::string::npos) << e.reason();
    }
}

// A container made from rows describes itself as the same members stored one
// by one do, at every level: plain numbers and point members, keys in and out
// of natural order, and numbers of every kind.
TEST_F(Description, RowsDescribeAsTheMembersStoredOneByOne) {
    const double kInf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {0.1877504289150238,
                                        -0.0,
                                        0.0,
                                        1e-7,
                                        -3.5,
                                        1e300,
                                        123456.789,
                                        kInf,
                                        -kInf,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        2.0,
                                        0.3333333333333333};
    // The empty set stands for rows of single numbers. "x9" and "x10" are in natural order but not
    // in byte order, where "x10" comes first; "b", "a" is out of order either way. The set with
    // just "v" has the same width as the empty one, but its members have a key.
    const std::vector<std::vector<std::string>> keySets = {{}, {"X", "Y", "Z"}, {"x9", "x10"}, {"b", "a"}, {"v"}};
    for (const auto& keys : keySets) {
        std::vector<Ref<NSObject>> keyObjects;
        for (const auto& k : keys) keyObjects.push_back(S(k));
        const Ref<NSArray> keyArray = keys.empty() ? nullptr : NSArray::arrayWithVector(keyObjects);
        const std::size_t width = keys.empty() ? 1 : keys.size();
        // Fifteen rows draw on twelve values, so the choice of value wraps around.
        const std::size_t n = values.size() + 3;
        Ref<quor::NumberRows> rows = quor::NumberRows::make(n, keyArray.get());
        // Each column starts five values after the one before, so the members of a row differ:
        // with three keys, row 0 takes values 0, 5 and 10, which are 0.1877504289150238, 1e300 and
        // 2.0. In row 14 the first column wraps to 14 % 12 = 2.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < width; ++c) rows->row(i)[c] = values[(i + 5 * c) % values.size()];
        // first is the number used as the key of row 0. Starting at 98 gives the keys 98 to 112,
        // so the key text grows from two digits to three partway through.
        for (std::uint32_t first : {0u, 1u, 98u}) {
            Ref<OrderedDictionary> fromRows = OrderedDictionary::initWithRows(rows, first);
            Ref<OrderedDictionary> byHand = OrderedDictionary::init();
            // Stores the object form of each row under the key that row has in the other
            // container, first + i, and in the same order.
            for (std::size_t i = 0; i < n; ++i) byHand->setObjectForKey(rows->member(i), S(std::to_string(first + i)));
            for (std::uint64_t level : {0u, 1u, 3u})
                EXPECT_EQ(describe(*fromRows, level), describe(*byHand, level))
                    << keys.size() << " keys, from " << first << ", level " << level;
        }
    }
}

}  // namespace

// Rows of numbers: the members they stand for, their reading order, and the
// key lists they refuse.
#include "platform/NumberRows.h"

#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <functional>
#include <limits>
#include <string>

namespace {

// Fills rows of doubles through raw pointers, then reads them back as the objects they stand for:
// a number per row when no keys are given, or a dictionary per row when there is a key list. The
// keys fix the width of a row and which double belongs to which key. The other tests check when
// reading rows straight through matches the natural order of the keys, that later changes to the
// caller's list have no effect, and which lists are refused.
class NumberRowsTest : public quor::test::ObjectCountTest {};

Ref<NSString> S(const std::string& text) { return NSString::stringWithUTF8String(text); }

std::string textOf(const NSObject* o) { return o ? o->description()->UTF8String() : "(none)"; }

TEST_F(NumberRowsTest, MembersAreTheNumbersOrThePointsOfEachRow) {
    Ref<quor::NumberRows> plain = quor::NumberRows::make(3, nullptr);
    EXPECT_EQ(plain->width(), 1u);
    EXPECT_EQ(plain->row(2)[0], 0.0) << "made zeroed";
    // Negative zero compares equal to 0.0, so the check below goes by text, where a lost sign
    // would show.
    plain->row(1)[0] = -0.0;
    plain->row(2)[0] = 2.5;
    EXPECT_EQ(textOf(plain->member(1).get()), "-0");
    EXPECT_EQ(textOf(plain->member(2).get()), "2.5");
    EXPECT_TRUE(isKindOf<NSNumber>(plain->member(0).get()));

    Ref<NSArray> keys = NSArray::arrayWithObjects(S("X"), S("Y"), S("Z"));
    Ref<quor::NumberRows> points = quor::NumberRows::make(2, keys.get());
    EXPECT_EQ(points->width(), 3u);
    EXPECT_EQ(points->valueBytes(), 2 * 3 * sizeof(double));
    // One row is as many consecutive doubles as there are keys, in key order: here X, Y, Z. They
    // are written before the member is asked for.
    double* row = points->row(1);
    row[0] = 1;
    row[1] = 2;
    row[2] = 3;
    Ref<NSObject> member = points->member(1);
    const auto* d = as<NSDictionary>(member.get());
    ASSERT_NE(d, nullptr);
    // The member answers its numbers as doubles, in the order of its keys.
    const auto* view = extensionOf<quor::NumberRowsView>(d);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->numbersNeverChange());
    EXPECT_EQ(view->valueKeys(), keys.get());
    EXPECT_EQ(view->rowValues()[1], 2.0);
    EXPECT_EQ(textOf(d->objectForKey(S("Y").get())), "2");
    EXPECT_EQ(textOf(d), "{\n    X = 1;\n    Y = 2;\n    Z = 3;\n}\n");
    // The first member is still held here, so its address cannot be reused and different pointers
    // do mean different objects.
    EXPECT_NE(points->member(1).get(), member.get()) << "each call makes a new member";

    // Index 2 is the first past the end. The largest size_t would overflow if it were multiplied
    // by the width before being checked.
    for (std::size_t i : {std::size_t{2}, std::numeric_limits<std::size_t>::max()}) {
        try {
            (void)points->member(i);
            ADD_FAILURE() << "member " << i << ": no error";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSRangeException);
        }
    }
}

TEST_F(NumberRowsTest, ReadInRowOrderOnlyWhenTheKeysStandInNaturalOrder) {
    struct Case {
        std::vector<const char*> keys;
        bool inRowOrder;
    };
    // Digit runs count by value, so "2", "10" is in order although a text comparison would reverse
    // it. In "b", "a", "c" just the first two are swapped, which is enough for false.
    const Case cases[] = {{{"X", "Y", "Z"}, true},  {{"a", "b"}, true},   {{"2", "10"}, true},
                          {{"Z", "Y", "X"}, false}, {{"10", "2"}, false}, {{"b", "a", "c"}, false}};
    EXPECT_TRUE(quor::NumberRows::make(1, nullptr)->readsInRowOrder());
    for (const Case& c : cases) {
        std::vector<Ref<NSObject>> keys;
        for (const char* k : c.keys) keys.push_back(S(k));
        Ref<NSArray> array = NSArray::arrayWithVector(keys);
        EXPECT_EQ(quor::NumberRows::make(1, array.get())->readsInRowOrder(), c.inRowOrder) << c.keys.front();
    }
}

TEST_F(NumberRowsTest, KeysAreKeptApartFromTheCaller) {
    Ref<NSMutableArray> keys = NSMutableArray::array();
    keys->addObject(S("X"));
    keys->addObject(S("Y"));
    Ref<quor::NumberRows> rows = quor::NumberRows::make(1, keys.get());
    // Each row was sized for two doubles when it was made, so a third key reaching the rows would
    // claim a number that has no storage.
    keys->addObject(S("Z"));
    EXPECT_EQ(rows->width(), 2u);
    EXPECT_EQ(rows->keys()->count(), 2u);
    EXPECT_FALSE(isKindOf<NSMutableArray>(rows->keys()));
}

TEST_F(NumberRowsTest, RefusesKeyListsNoMemberCouldHold) {
    Ref<NSMutableString> mutableKey = NSMutableString::string();
    mutableKey->appendUTF8("X");
    // The repeated "X" has "Y" between its two places, so comparing neighbours alone would miss
    // it.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"no keys", [] { quor::NumberRows::make(1, NSArray::array().get()); }},
        {"a key twice", [] { quor::NumberRows::make(1, NSArray::arrayWithObjects(S("X"), S("Y"), S("X")).get()); }},
        {"a mutable string key",
         [&] { quor::NumberRows::make(1, NSArray::arrayWithObjects(S("Y"), mutableKey).get()); }},
        {"more numbers than memory holds",
         [] {
             // Half the maximum times two keys still fits in size_t; it overflows only once
             // multiplied by sizeof(double). The limit therefore has to cover the bytes and not
             // just the count of numbers.
             quor::NumberRows::make(std::numeric_limits<std::size_t>::max() / 2,
                                    NSArray::arrayWithObjects(S("X"), S("Y")).get());
         }},
    };
    for (const auto& [name, make] : cases) {
        try {
            make();
            ADD_FAILURE() << name << ": no error";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException) << name;
            EXPECT_NE(e.reason().find("NumberRows"), std::string::npos) << e.reason();
        }
    }
}

}  // namespace

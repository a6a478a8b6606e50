// The ordered container: key order through every walk, overwrite, removal
// and insertion, copies, and misuse that raises without changing anything.
// Each order test also checks that a plain (hash-ordered) dictionary gives a
// different order for the same keys, so the test could fail.
#include "structure/OrderedDictionary.h"

#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the ordered container through storing, overwriting, moving, removing and copying, comparing
// results mostly as lists of text. Small helpers flatten walks into Keys vectors, ordered() builds
// the usual starting container, and contents() turns a container into key=value entries while
// checking that its walks agree. Several tests are tables of named lambdas: each applies one
// change or misuse, and the shared loop checks what is left. Later tests build the container from
// a NumberRows block and hold it against a twin filled member by member. The last test counts live
// objects, so there the order in which references are dropped matters.
class OrderedDictionaryTest : public quor::test::ObjectCountTest {};

using Keys = std::vector<std::string>;

Ref<NSString> S(const std::string& text) { return NSString::stringWithUTF8String(text); }

// A null object becomes "(none)", so a missing value shows up as a failed comparison instead of a
// crash.
std::string textOf(const NSObject* o) { return o ? o->description()->UTF8String() : "(none)"; }

// Both ends are included and the direction follows from the arguments: numbered(1, 3) gives 1, 2,
// 3 and numbered(3, 1) gives 3, 2, 1. Equal ends give a single key.
Keys numbered(int from, int to) {
    Keys out;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) out.push_back(std::to_string(i));
    return out;
}

// Uses the enumerator up: it reads until nextObject() returns null, so a second call needs a new
// enumerator. Callers pass a temporary's pointer, which stays valid until the end of the full
// expression.
Keys walked(NSEnumerator* e) {
    Keys out;
    while (NSObject* o = e->nextObject()) out.push_back(textOf(o));
    return out;
}

// Goes through the range-for iterators instead of an enumerator object, so it tests a separate way
// of walking.
Keys fastKeys(const NSDictionary& d) {
    Keys out;
    for (NSObject* key : d) out.push_back(textOf(key));
    return out;
}

Keys texts(const NSArray* a) {
    Keys out;
    for (std::size_t i = 0; i < a->count(); ++i) out.push_back(textOf(a->objectAtIndex(i)));
    return out;
}

// Keys stored as given, each key's value "v<key>".
Ref<OrderedDictionary> ordered(const Keys& keys) {
    // The key count serves as the capacity here, so growth beyond the capacity is left to
    // CapacityIsNoLimit.
    Ref<OrderedDictionary> d = OrderedDictionary::initWithCapacity(keys.size());
    for (const auto& k : keys) d->setObjectForKey(S("v" + k), S(k));
    return d;
}

// Stores the same keys in the same sequence in a plain dictionary and returns the order it walks
// them in. Tests assert that this differs from the stored order; otherwise a container that
// ignored order could pass.
Keys plainOrder(const Keys& keys) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (const auto& k : keys) d->setObjectForKey(S("v" + k), S(k));
    return fastKeys(*d);
}

// The container's whole visible state: "key=value" in key order. Checks on
// the way that every walk agrees and that each key stands once.
Keys contents(const OrderedDictionary& d) {
    Keys entries;
    std::set<std::string> distinct;
    // The enumerator's order is the reference that the count, the range-for walk and access by
    // index are held against.
    const Keys order = walked(d.keyEnumerator().get());
    EXPECT_EQ(order.size(), d.count());
    EXPECT_EQ(fastKeys(d), order);
    for (std::size_t i = 0; i < order.size(); ++i) {
        NSObject* key = d.keyAtIndex(i);
        EXPECT_EQ(textOf(key), order[i]);
        // Distinctness is judged by text, so two unequal keys with the same description would also
        // be reported here.
        EXPECT_TRUE(distinct.insert(order[i]).second) << "key " << order[i] << " stands twice";
        // Looking the value up with the key object taken from the order ties the order to the map:
        // a key that stands in the order but has no entry gives "key=(none)".
        entries.push_back(order[i] + "=" + textOf(d.objectForKey(key)));
    }
    return entries;
}

TEST_F(OrderedDictionaryTest, NewContainerIsEmpty) {
    // A capacity of 0 and one far above the content must both behave like the plain init().
    for (Ref<OrderedDictionary> d : {OrderedDictionary::init(), OrderedDictionary::initWithCapacity(0),
                                     OrderedDictionary::initWithCapacity(1000)}) {
        EXPECT_EQ(d->count(), 0u);
        EXPECT_TRUE(walked(d->keyEnumerator().get()).empty());
        EXPECT_TRUE(walked(d->reverseKeyEnumerator().get()).empty());
        EXPECT_TRUE(fastKeys(*d).empty());
        EXPECT_EQ(d->objectForKey(S("1").get()), nullptr);
        // Reading with a null key quietly gives null, while storing or removing with one raises,
        // as MisuseRaisesAndChangesNothing shows.
        EXPECT_EQ(d->objectForKey(nullptr), nullptr);
        EXPECT_FALSE(d->isHashOrdered());
    }
}

TEST_F(OrderedDictionaryTest, CapacityIsNoLimit) {
    // Asking for 2 and storing 100 makes the container outgrow its requested size many times over,
    // and neither entries nor order may be lost on the way.
    for (Ref<OrderedDictionary> d : {OrderedDictionary::init(), OrderedDictionary::initWithCapacity(2)}) {
        for (int i = 1; i <= 100; ++i) d->setObjectForKey(S("v" + std::to_string(i)), S(std::to_string(i)));
        EXPECT_EQ(d->count(), 100u);
        EXPECT_EQ(walked(d->keyEnumerator().get()), numbered(1, 100));
    }
}

TEST_F(OrderedDictionaryTest, EveryWalkFollowsTheOrderOfStoring) {
    // The first two lists are exact opposites, so no fixed sorting rule could satisfy both. The
    // third mixes upper case, lower case and digits in no sorted order.
    for (const Keys& keys : {numbered(1, 20), numbered(20, 1), Keys{"b", "Z", "a", "10", "9", "Y", "X"}}) {
        SCOPED_TRACE(keys.front() + "...");
        // ASSERT leaves the test at once, because the checks below would prove little for keys
        // whose hash order happens to match.
        ASSERT_NE(plainOrder(keys), keys) << "the plain dictionary happens to keep this order; pick other keys";
        Ref<OrderedDictionary> d = ordered(keys);
        EXPECT_EQ(walked(d->keyEnumerator().get()), keys);
        EXPECT_EQ(fastKeys(*d), keys);
        EXPECT_EQ(texts(d->allKeys().get()), keys);
        // Values are expected in the order of their keys, so that position i in allKeys() and in
        // allValues() belongs to the same entry.
        Keys values;
        for (const auto& k : keys) values.push_back("v" + k);
        EXPECT_EQ(texts(d->allValues().get()), values);
        EXPECT_EQ(walked(d->objectEnumerator().get()), values);
        const Keys reversed(keys.rbegin(), keys.rend());
        EXPECT_EQ(walked(d->reverseKeyEnumerator().get()), reversed);
        EXPECT_EQ(textOf(d->keyAtIndex(0)), keys.front());
        // The last valid index is the count minus one; the count itself raises, as the misuse test
        // checks.
        EXPECT_EQ(textOf(d->keyAtIndex(keys.size() - 1)), keys.back());
    }
}

TEST_F(OrderedDictionaryTest, ChangesMoveKeysOnlyAsDocumented) {
    // Each case starts from a fresh 1, 2, 3, and expected lists the complete content after the
    // change, so a side effect on another key fails too.
    struct Case {
        const char* name;
        std::function<void(OrderedDictionary&)> change;
        Keys expected;
    };
    // An insert position counts places with the key itself taken out. Moving "1" to 2 first leaves
    // 2, 3, where position 2 is the end, giving 2, 3, 1. Moving "3" to 0 leaves 1, 2 and puts it
    // in front, giving 3, 1, 2. For a new key nothing is taken out, so position 3 of three keys
    // appends.
    const std::vector<Case> cases = {
        {"overwrite keeps the place",
         [](OrderedDictionary& d) { d.setObjectForKey(S("second"), S("2")); },
         {"1=v1", "2=second", "3=v3"}},
        {"overwrite through an equal mutable string",
         [](OrderedDictionary& d) {
             // This key is another object of another class that merely has the same text, so the
             // overwrite must find "3" by equality and not by pointer.
             Ref<NSMutableString> key = NSMutableString::string();
             key->appendUTF8("3");
             d.setObjectForKey(S("second"), key);
         },
         {"1=v1", "2=v2", "3=second"}},
        {"remove closes the gap", [](OrderedDictionary& d) { d.removeObjectForKey(S("2").get()); }, {"1=v1", "3=v3"}},
        {"remove the last key", [](OrderedDictionary& d) { d.removeObjectForKey(S("3").get()); }, {"1=v1", "2=v2"}},
        {"remove an absent key",
         [](OrderedDictionary& d) { d.removeObjectForKey(S("4").get()); },
         {"1=v1", "2=v2", "3=v3"}},
        {"remove a key borrowed from the container",
         [](OrderedDictionary& d) { d.removeObjectForKey(d.keyAtIndex(0)); },
         {"2=v2", "3=v3"}},
        {"remove every key",
         [](OrderedDictionary& d) {
             // Takes the middle key first, then the first, then the last one left, so each removal
             // works on an order already shortened by the one before.
             for (const char* k : {"2", "1", "3"}) d.removeObjectForKey(S(k).get());
         },
         {}},
        {"remove all objects", [](OrderedDictionary& d) { d.removeAllObjects(); }, {}},
        {"remove then store again goes to the end",
         [](OrderedDictionary& d) {
             // Removal forgets the place: 1, 2, 3 becomes 2, 3, and storing "1" again appends it.
             // A plain overwrite would have kept it in front.
             d.removeObjectForKey(S("1").get());
             d.setObjectForKey(S("again"), S("1"));
         },
         {"2=v2", "3=v3", "1=again"}},
        {"insert a new key first",
         [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("v0"), S("0"), 0); },
         {"0=v0", "1=v1", "2=v2", "3=v3"}},
        {"insert a new key inside",
         [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("n"), S("n"), 2); },
         {"1=v1", "2=v2", "n=n", "3=v3"}},
        {"insert a new key at the count appends",
         [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("v4"), S("4"), 3); },
         {"1=v1", "2=v2", "3=v3", "4=v4"}},
        {"insert a present key moves it back",
         [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("new"), S("1"), 2); },
         {"2=v2", "3=v3", "1=new"}},
        {"insert a present key moves it forward",
         [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("new"), S("3"), 0); },
         {"3=new", "1=v1", "2=v2"}},
        {"insert a present key at its own place",
         [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("new"), S("2"), 1); },
         {"1=v1", "2=new", "3=v3"}},
        {"entries from another dictionary go to the end in its order",
         [](OrderedDictionary& d) {
             // The source order is 9, 2, 8. Key "2" is already present, so it only takes the value
             // "more2" and keeps its place, while 9 and 8 are appended in that order.
             Ref<OrderedDictionary> more = ordered({"9", "2", "8"});
             more->setObjectForKey(S("more2"), S("2"));
             d.addEntriesFromDictionary(more.get());
         },
         {"1=v1", "2=more2", "3=v3", "9=v9", "8=v8"}},
    };
    for (const auto& c : cases) {
        Ref<OrderedDictionary> d = ordered({"1", "2", "3"});
        c.change(*d);
        EXPECT_EQ(contents(*d), c.expected) << c.name;
        EXPECT_EQ(d->count(), c.expected.size()) << c.name;
    }
}

TEST_F(OrderedDictionaryTest, MutableStringKeyIsCopiedForBothMapAndOrder) {
    Ref<OrderedDictionary> d = OrderedDictionary::init();
    Ref<NSMutableString> key = NSMutableString::string();
    key->appendUTF8("k");
    d->setObjectForKey(S("v"), key);
    // The key is present, so this replaces the value "v" with "w" and puts the key back at 0. A
    // second entry would show up in contents().
    d->insertObjectForKeyAtIndex(S("w"), key, 0);
    key->appendUTF8("2");  // the caller's string changes; the stored key does not
    EXPECT_EQ(contents(*d), Keys{"k=w"});
    // Holding the caller's mutable object would let a later edit change a key inside the map, so
    // the stored key must not be a mutable string.
    EXPECT_FALSE(isKindOf<NSMutableString>(d->keyAtIndex(0)));
}

TEST_F(OrderedDictionaryTest, NumberKeysCompareByValue) {
    Ref<OrderedDictionary> d = OrderedDictionary::init();
    // Integer, double and float keys are mixed on purpose. Storing under 2.0 finds the entry for 2
    // and changes "a" to "c", and removing 1.0f takes away the entry stored under the double 1, so
    // only 2=c remains.
    d->setObjectForKey(S("a"), NSNumber::numberWithUnsignedInteger(2));
    d->setObjectForKey(S("b"), NSNumber::numberWithDouble(1));
    d->setObjectForKey(S("c"), NSNumber::numberWithDouble(2.0));  // the same key as 2
    d->removeObjectForKey(NSNumber::numberWithFloat(1.0f).get());
    EXPECT_EQ(contents(*d), Keys{"2=c"});
}

TEST_F(OrderedDictionaryTest, MisuseRaisesAndChangesNothing) {
    // All the cases share this one container, so a misuse that left a trace would spoil the
    // comparison with before from that case on.
    Ref<OrderedDictionary> d = ordered({"1", "2", "3"});
    const Keys before = contents(*d);
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* error;
    };
    // With three keys a new one may go to positions 0 to 3, so 4 is the first refused. The largest
    // position is tried as well because a check that added one to it would wrap round to 0 and let
    // it through.
    const std::vector<Case> cases = {
        {"store a null value", [&] { d->setObjectForKey(nullptr, S("4")); }, NSInvalidArgumentException},
        {"store under a null key", [&] { d->setObjectForKey(S("v"), nullptr); }, NSInvalidArgumentException},
        {"overwrite with a null value", [&] { d->setObjectForKey(nullptr, S("2")); }, NSInvalidArgumentException},
        {"remove a null key", [&] { d->removeObjectForKey(nullptr); }, NSInvalidArgumentException},
        {"insert a null value", [&] { d->insertObjectForKeyAtIndex(nullptr, S("2"), 0); }, NSInvalidArgumentException},
        {"insert under a null key", [&] { d->insertObjectForKeyAtIndex(S("v"), nullptr, 0); },
         NSInvalidArgumentException},
        {"insert a new key beyond the count", [&] { d->insertObjectForKeyAtIndex(S("v"), S("4"), 4); },
         NSRangeException},
        // Without itself the key order has two keys left, so 3 is beyond it.
        {"insert a present key beyond the rest", [&] { d->insertObjectForKeyAtIndex(S("v"), S("1"), 3); },
         NSRangeException},
        {"insert at the largest position", [&] { d->insertObjectForKeyAtIndex(S("v"), S("2"), UINT64_MAX); },
         NSRangeException},
        {"key at the count", [&] { d->keyAtIndex(3); }, NSRangeException},
        {"key at the largest position", [&] { d->keyAtIndex(UINT64_MAX); }, NSRangeException},
    };
    for (const auto& c : cases) {
        try {
            c.misuse();
            // Reached only if nothing was raised. It records the failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), c.error) << c.name << ": " << e.reason();
            EXPECT_FALSE(e.reason().empty()) << c.name;
        }
        // Compared after the raise, so arguments must be checked before the map or the order is
        // touched. A half-done insert, with the key taken out but not put back, would fail here.
        EXPECT_EQ(contents(*d), before) << c.name;
    }
}

TEST_F(OrderedDictionaryTest, ChangeWhileWalkingRaisesTheMutationError) {
    // Overwriting "20" leaves the key order as it was, yet it must count as a change just like
    // adding, removing or moving a key.
    const std::vector<std::pair<const char*, std::function<void(OrderedDictionary&)>>> changes = {
        {"store a new key", [](OrderedDictionary& d) { d.setObjectForKey(S("v"), S("new")); }},
        {"overwrite a value", [](OrderedDictionary& d) { d.setObjectForKey(S("v"), S("20")); }},
        {"remove the current key", [](OrderedDictionary& d) { d.removeObjectForKey(d.keyAtIndex(0)); }},
        {"move a key", [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("v"), S("1"), 5); }},
    };
    for (const auto& [name, change] : changes) {
        Ref<OrderedDictionary> d = ordered(numbered(1, 20));
        std::size_t visited = 0;
        try {
            for (NSObject* key : *d) {
                (void)key;
                // The change is made once, during the first key. The walk must notice before it
                // hands out a second key, which is why visited has to be exactly 1 afterwards.
                if (visited++ == 0) change(*d);
            }
            ADD_FAILURE() << name << ": no error";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSGenericException) << name;
            // The reason must name the container's class, so the error tells which kind of
            // collection was changed.
            EXPECT_NE(e.reason().find("OrderedDictionary"), std::string::npos) << e.reason();
        }
        EXPECT_EQ(visited, 1u) << name;
    }
}

TEST_F(OrderedDictionaryTest, CopiesKeepTheOrderAndStandApart) {
    // Descending keys, with the same guard against a lucky hash order, make sure that a copy which
    // lost the order would be caught.
    const Keys keys = numbered(20, 1);
    ASSERT_NE(plainOrder(keys), keys);
    Ref<OrderedDictionary> original = ordered(keys);
    const Keys before = contents(*original);
    const std::vector<std::pair<const char*, Ref<NSDictionary>>> copies = {{"copy", original->copy()},
                                                                           {"mutableCopy", original->mutableCopy()}};
    for (const auto& [name, copy] : copies) {
        ASSERT_TRUE(isKindOf<OrderedDictionary>(copy.get())) << name;
        // This cast is unchecked; the ASSERT on the kind just before it is what makes it valid.
        auto* theCopy = static_cast<OrderedDictionary*>(copy.get());
        EXPECT_NE(theCopy, original.get()) << name;
        EXPECT_EQ(contents(*theCopy), before) << name;
        EXPECT_TRUE(copy->isEqual(original.get())) << name;
        // Compares pointers, not text: the copy has its own map and order but refers to the same
        // value objects.
        EXPECT_EQ(copy->objectForKey(S("7").get()), original->objectForKey(S("7").get())) << name;  // values shared
        // The loop binds by reference and adds no owner, so the Ref inside copies is the only one
        // counted.
        EXPECT_EQ(copy->retainCount(), 1u) << name;  // owned by the caller alone

        // "20" is the first key, so removing it and inserting "x" at 0 changes both map and order
        // of the copy. Either one being shared would alter the original.
        theCopy->removeObjectForKey(S("20").get());
        theCopy->insertObjectForKeyAtIndex(S("x"), S("x"), 0);
        EXPECT_EQ(contents(*original), before) << name;
    }
}

TEST_F(OrderedDictionaryTest, EqualToAPlainDictionaryWithTheSameEntries) {
    const Keys keys = {"3", "1", "2"};
    Ref<OrderedDictionary> d = ordered(keys);
    Ref<NSMutableDictionary> plain = NSMutableDictionary::dictionary();
    // Stored as 1, 2, 3 while the ordered container has 3, 1, 2: equality looks at the entries and
    // ignores order.
    for (const auto& k : {"1", "2", "3"}) plain->setObjectForKey(S(std::string("v") + k), S(k));
    EXPECT_TRUE(d->isEqual(plain.get()));
    // Asked from both sides, since each container answers isEqual() itself and the answers must
    // agree.
    EXPECT_TRUE(plain->isEqual(d.get()));
    // Count and keys still match after this, so only a comparison of the values can tell the two
    // apart.
    plain->setObjectForKey(S("other"), S("2"));
    EXPECT_FALSE(d->isEqual(plain.get()));
}

// The rows a container answers through its NumberRowsView, or null.
const quor::NumberRows* storedRows(const NSObject* d) {
    // Null has two sources: the object offers no such view, or the view has no rows to give. The
    // result is a borrowed pointer, used for identity checks.
    const auto* view = extensionOf<quor::NumberRowsView>(d);
    return view != nullptr ? view->rows() : nullptr;
}

// Rows of n members from first: plain numbers (no keys) or points {X, Y, Z}.
Ref<quor::NumberRows> sampleRows(std::size_t n, bool points) {
    Ref<NSArray> keys = NSArray::arrayWithObjects(S("X"), S("Y"), S("Z"));
    Ref<quor::NumberRows> rows = quor::NumberRows::make(n, points ? keys.get() : nullptr);
    // Member i holds 0.5 * i - j in column j, so row 1 of the points is 0.5, -0.5, -1.5. Small
    // multiples of one half are exact in a double, which allows comparison without a tolerance.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < rows->width(); ++j)
            rows->row(i)[j] = 0.5 * static_cast<double>(i) - static_cast<double>(j);
    return rows;
}

// The same members stored one by one under the same keys.
Ref<OrderedDictionary> byHand(const quor::NumberRows& rows, std::uint32_t first) {
    Ref<OrderedDictionary> d = OrderedDictionary::init();
    // The keys are decimal text counting up from first: with first 1, member 0 is stored under
    // "1".
    for (std::size_t i = 0; i < rows.count(); ++i) d->setObjectForKey(rows.member(i), S(std::to_string(first + i)));
    return d;
}

TEST_F(OrderedDictionaryTest, MadeFromRowsItHoldsWhatStoringEachMemberGives) {
    // Runs all four combinations of plain numbers or points with keys from 0 or from 1. Twelve
    // members reach two-digit keys, where sorting by text would put "10" before "2".
    for (bool points : {false, true}) {
        for (std::uint32_t first : {0u, 1u}) {
            SCOPED_TRACE(std::string(points ? "points" : "numbers") + " from " + std::to_string(first));
            Ref<quor::NumberRows> rows = sampleRows(12, points);
            Ref<OrderedDictionary> d = OrderedDictionary::initWithRows(rows, first);
            Ref<OrderedDictionary> expected = byHand(*rows, first);
            EXPECT_EQ(d->count(), 12u);
            // The same rows object must come back, not an equal one. The twin filled by hand
            // answers null, which shows that equal content alone does not bring rows with it.
            EXPECT_EQ(storedRows(d.get()), rows.get());
            EXPECT_EQ(storedRows(expected.get()), nullptr);
            EXPECT_EQ(contents(*d), contents(*expected));
            EXPECT_EQ(textOf(d.get()), textOf(expected.get()));
            EXPECT_EQ(walked(d->reverseKeyEnumerator().get()), walked(expected->reverseKeyEnumerator().get()));
            // A member read twice is the same object.
            EXPECT_EQ(d->objectForKey(S(std::to_string(first + 3)).get()), d->objectForKey(d->keyAtIndex(3)));
            EXPECT_TRUE(d->isEqual(expected.get()));
            EXPECT_EQ(storedRows(d.get()), rows.get()) << "reading changes nothing";
        }
    }
    // Rows without members are accepted and give an empty container.
    EXPECT_EQ(OrderedDictionary::initWithRows(sampleRows(0, true), 1)->count(), 0u);
}

TEST_F(OrderedDictionaryTest, MadeFromRowsItChangesLikeAnyOther) {
    // Even removing an absent key is expected to end the link to the rows, although the content
    // stays the same: the loop below wants null from storedRows() after each of these.
    const std::vector<std::pair<const char*, std::function<void(OrderedDictionary&)>>> changes = {
        {"overwrite", [](OrderedDictionary& d) { d.setObjectForKey(S("second"), S("2")); }},
        {"store a new key", [](OrderedDictionary& d) { d.setObjectForKey(S("v"), S("new")); }},
        {"remove", [](OrderedDictionary& d) { d.removeObjectForKey(S("2").get()); }},
        {"remove an absent key", [](OrderedDictionary& d) { d.removeObjectForKey(S("x").get()); }},
        {"insert", [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("v0"), S("0"), 0); }},
        {"move", [](OrderedDictionary& d) { d.insertObjectForKeyAtIndex(S("moved"), S("1"), 2); }},
        {"remove all", [](OrderedDictionary& d) { d.removeAllObjects(); }},
    };
    for (const auto& [name, change] : changes) {
        Ref<quor::NumberRows> rows = sampleRows(4, true);
        Ref<OrderedDictionary> d = OrderedDictionary::initWithRows(rows, 1);
        // The same change is applied to this twin, so the expected content comes from the ordinary
        // container and need not be spelled out per case.
        Ref<OrderedDictionary> expected = byHand(*rows, 1);
        change(*d);
        change(*expected);
        EXPECT_EQ(contents(*d), contents(*expected)) << name;
        EXPECT_EQ(storedRows(d.get()), nullptr) << name << ": the content is no longer the rows";
        // Row 1, column 0 was filled with 0.5 * 1 - 0 = 0.5. The "overwrite" case replaces the
        // value under "2", which is this very member, so writing through to the rows would show
        // here.
        EXPECT_EQ(rows->row(1)[0], 0.5) << name << ": the rows never change";
    }
    // A copy is an ordinary container with the same content.
    Ref<OrderedDictionary> d = OrderedDictionary::initWithRows(sampleRows(5, false), 1);
    Ref<NSMutableDictionary> copy = d->mutableCopy();
    EXPECT_EQ(contents(*static_cast<OrderedDictionary*>(copy.get())), contents(*d));
    EXPECT_EQ(storedRows(copy.get()), nullptr);
}

TEST_F(OrderedDictionaryTest, MadeFromRowsAChangeWhileWalkingRaises) {
    // The walk starts before the members exist; a change made during it must
    // still be seen.
    Ref<OrderedDictionary> d = OrderedDictionary::initWithRows(sampleRows(20, true), 1);
    std::size_t visited = 0;
    try {
        for (NSObject* key : *d) {
            (void)key;
            // Storing gives up the rows in the middle of the walk, and the iterators made before
            // that must still notice the change and raise.
            if (visited++ == 0) d->setObjectForKey(S("v"), S("new"));
        }
        ADD_FAILURE() << "no error";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSGenericException);
    }
    EXPECT_EQ(visited, 1u);
}

TEST_F(OrderedDictionaryTest, MadeFromRowsRefusesWhatItCannotHold) {
    // Checks the kind of error only, not its text, and records a failure if the construction
    // succeeds.
    const auto refuses = [](const char* name, std::function<void()> make) {
        try {
            make();
            ADD_FAILURE() << name << ": no error";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException) << name;
        }
    };
    refuses("no rows", [] { OrderedDictionary::initWithRows(nullptr, 0); });
    // Two members starting at 2147483647 would need the keys 2147483647 and 2147483648, and the
    // second is one beyond the limit. With a single member the last key is exactly the limit,
    // which the next check accepts.
    refuses("keys beyond 2^31 - 1", [] { OrderedDictionary::initWithRows(sampleRows(2, true), 2147483647u); });
    EXPECT_EQ(OrderedDictionary::initWithRows(sampleRows(1, true), 2147483647u)->count(), 1u);
}

TEST_F(OrderedDictionaryTest, ReleasingTheContainerReleasesEveryKeyAndValue) {
    // Taken before the test creates an object of its own, so that the final count can be compared
    // for equality.
    const std::size_t start = NSObject::liveObjectCount();
    Ref<OrderedDictionary> d = ordered(numbered(1, 10));
    // Ten keys, ten values and the container itself make at least 21 objects, hence more than
    // start + 20.
    EXPECT_GT(NSObject::liveObjectCount(), start + 20);  // the container holds its keys and values
    Ref<NSEnumerator> keys = d->keyEnumerator();
    // Drops the test's reference while the enumerator is still unused, so the walk below runs
    // entirely after that.
    d = nullptr;
    EXPECT_EQ(walked(keys.get()), numbered(1, 10));  // the enumerator keeps the key order alive
    // The enumerator still holds keys, so it has to go before the last count; otherwise they would
    // look like a leak.
    keys = nullptr;
    EXPECT_EQ(NSObject::liveObjectCount(), start);
}

}  // namespace

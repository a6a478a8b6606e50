// The plain dictionary: its primitives, the operations built on them, its
// natural-order description and fast enumeration with the mutation check.
#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Fills dictionaries keyed by strings or numbers and checks lookups, listings, copies and printed
// text against values worked out by hand. The order of a walk comes from hashing, so tests that
// compare whole key lists sort them first or hold a single key, while the printed form is compared
// exactly because it sorts its keys. Stores take the value first and the key second, as do the
// pair lists. Refused calls and changes made during a walk go through a shared helper that expects
// a named NSException.
class Dictionaries : public quor::test::ObjectCountTest {};

Ref<NSString> S(const std::string& text) { return NSString::stringWithUTF8String(text); }

// A missing object becomes "(none)", so a failed lookup shows up as a readable mismatch instead of
// a null dereference.
std::string textOf(const NSObject* o) { return o ? o->description()->UTF8String() : "(none)"; }

// Keys come back in the order fast enumeration gives them, unsorted. A change to the dictionary
// during the walk would raise out of this function.
std::vector<std::string> keysOf(const NSDictionary& d) {
    std::vector<std::string> keys;
    for (NSObject* key : d) keys.push_back(textOf(key));
    return keys;
}

// Both ends are included: numbered(1, 20) gives twenty texts, "1" to "20". It is empty when from
// is greater than to.
std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
    return out;
}

// Passes only when the call raises an NSException with the expected name; a call that returns is
// recorded as a failure, and the test goes on.
template <class F>
void expectError(const char* name, F&& call, const char* expectedName) {
    try {
        call();
        ADD_FAILURE() << name << ": no error";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), expectedName) << name << ": " << e.reason();
    }
}

TEST_F(Dictionaries, PrimitivesStoreReplaceAndRemove) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionaryWithCapacity(2);
    EXPECT_EQ(d->count(), 0u);
    d->setObjectForKey(S("one"), S("1"));
    d->setObjectForKey(S("two"), S("2"));
    d->setObjectForKey(S("uno"), S("1"));  // an equal key replaces the value
    EXPECT_EQ(d->count(), 2u);
    // Each S("1") is a separate object, so this lookup works by equality of the text and not by
    // address.
    EXPECT_EQ(textOf(d->objectForKey(S("1").get())), "uno");
    EXPECT_EQ(d->objectForKey(S("3").get()), nullptr);
    // Looking up null quietly answers null, while removing a null key, further down, raises.
    EXPECT_EQ(d->objectForKey(nullptr), nullptr);

    // Removing a key that is not there changes nothing and raises nothing.
    d->removeObjectForKey(S("3").get());
    EXPECT_EQ(d->count(), 2u);
    d->removeObjectForKey(S("1").get());
    EXPECT_EQ(d->count(), 1u);
    EXPECT_EQ(d->objectForKey(S("1").get()), nullptr);
    EXPECT_TRUE(d->isHashOrdered());

    expectError(
        "null value", [&] { d->setObjectForKey(nullptr, S("k")); }, NSInvalidArgumentException);
    expectError(
        "null key", [&] { d->setObjectForKey(S("v"), nullptr); }, NSInvalidArgumentException);
    expectError(
        "remove null key", [&] { d->removeObjectForKey(nullptr); }, NSInvalidArgumentException);
    // Key "2" alone remains, so the three refused calls neither stored "k" nor removed anything.
    EXPECT_EQ(keysOf(*d), std::vector<std::string>{"2"});
}

TEST_F(Dictionaries, AMutableStringKeyIsCopied) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    Ref<NSMutableString> key = NSMutableString::string();
    key->appendUTF8("k");
    // If the dictionary held the caller's own string, the append below would make the stored key
    // read "k2" while its entry still sat where "k" was filed.
    d->setObjectForKey(S("v"), key);
    key->appendUTF8("2");  // changing the caller's string cannot move the entry
    EXPECT_EQ(textOf(d->objectForKey(S("k").get())), "v");
    EXPECT_EQ(d->objectForKey(S("k2").get()), nullptr);
    EXPECT_EQ(keysOf(*d), std::vector<std::string>{"k"});
}

TEST_F(Dictionaries, MadeFromPairsAndFromArrays) {
    // Each pair is a value followed by its key, so "Y" leads to "2".
    Ref<NSDictionary> pairs =
        NSDictionary::dictionaryWithObjectsAndKeys({{S("1").get(), S("X").get()}, {S("2").get(), S("Y").get()}});
    EXPECT_EQ(pairs->count(), 2u);
    EXPECT_EQ(textOf(pairs->objectForKey(S("Y").get())), "2");

    Ref<NSArray> values = NSArray::arrayWithObjects(NSNumber::numberWithDouble(1), NSNumber::numberWithDouble(2),
                                                    NSNumber::numberWithDouble(3));
    Ref<NSArray> keys = NSArray::arrayWithObjects(S("X"), S("Y"), S("Z"));
    // Values and keys are matched by position: the third key, "Z", gets the third value, 3.
    Ref<NSDictionary> point = NSDictionary::initWithObjectsForKeys(values.get(), keys.get());
    EXPECT_EQ(point->count(), 3u);
    EXPECT_EQ(textOf(point->objectForKey(S("Z").get())), "3");
    EXPECT_TRUE(point->isEqual(NSDictionary::dictionaryWithObjectsAndKeys({{values->objectAtIndex(0), S("X").get()},
                                                                           {values->objectAtIndex(1), S("Y").get()},
                                                                           {values->objectAtIndex(2), S("Z").get()}})
                                   .get()));

    // Three values against two keys must be refused, not cut to the shorter list.
    Ref<NSArray> twoKeys = NSArray::arrayWithObjects(S("X"), S("Y"));
    expectError(
        "count mismatch", [&] { NSDictionary::initWithObjectsForKeys(values.get(), twoKeys.get()); },
        NSInvalidArgumentException);
    expectError(
        "null arrays", [&] { NSDictionary::initWithObjectsForKeys(nullptr, keys.get()); }, NSInvalidArgumentException);
    expectError(
        "null pair member",
        [&] {
            NSDictionary::dictionaryWithObjectsAndKeys({{S("v").get(), nullptr}});
        },
        NSInvalidArgumentException);
    // The name of the error was checked above; here its text has to state both counts, so that the
    // caller can see which list is short.
    try {
        NSDictionary::initWithObjectsForKeys(values.get(), twoKeys.get());
    } catch (const NSException& e) {
        EXPECT_NE(e.reason().find("3 objects but 2 keys"), std::string::npos) << e.reason();
    }
}

TEST_F(Dictionaries, KeysAndValuesPairUp) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (int i = 1; i <= 20; ++i) d->setObjectForKey(S("v" + std::to_string(i)), S(std::to_string(i)));
    Ref<NSArray> keys = d->allKeys(), values = d->allValues();
    ASSERT_EQ(keys->count(), 20u);
    ASSERT_EQ(values->count(), 20u);
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < 20; ++i) {
        // Values were stored as "v" plus the key, so "7" must face "v7". This holds only if
        // allKeys and allValues list the entries in the same order.
        EXPECT_EQ("v" + textOf(keys->objectAtIndex(i)), textOf(values->objectAtIndex(i)));
        // The set drops repeats, so a size of 20 at the end proves that no key was listed twice in
        // place of another.
        distinct.insert(textOf(keys->objectAtIndex(i)));
    }
    EXPECT_EQ(distinct.size(), 20u);

    std::vector<std::string> walkedValues;
    Ref<NSEnumerator> e = d->objectEnumerator();
    while (NSObject* v = e->nextObject()) walkedValues.push_back(textOf(v));
    ASSERT_EQ(walkedValues.size(), 20u);
    // The object enumerator has to follow the same order as allValues.
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(walkedValues[i], textOf(values->objectAtIndex(i)));

    // Hash order: this is why the ordered container exists.
    EXPECT_NE(keysOf(*d), numbered(1, 20));
}

TEST_F(Dictionaries, FastEnumerationVisitsEveryKeyOnceAndDetectsMutation) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    for (int i = 0; i < 40; ++i)
        d->setObjectForKey(S("v"), NSNumber::numberWithUnsignedInteger(static_cast<unsigned>(i)));
    std::vector<std::string> keys = keysOf(*d);
    // Sorts by number because a plain text sort would put "10" before "2". Repeats survive
    // sorting, so a key visited twice would still break the comparison with "0" to "39".
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    EXPECT_EQ(keys, numbered(0, 39));

    // The cases run in this order on one dictionary, and each needs its key in the right state:
    // "new" is absent before the first, while 5 and 7 are present for the other two. Replacing a
    // value leaves the count alone, so comparing counts would not be enough to detect it.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"store a new key", [&] { d->setObjectForKey(S("w"), S("new")); }},
        {"replace a value", [&] { d->setObjectForKey(S("w"), NSNumber::numberWithUnsignedInteger(5)); }},
        {"remove a key", [&] { d->removeObjectForKey(NSNumber::numberWithUnsignedInteger(7).get()); }},
    };
    for (const auto& entry : changes) {
        // Named members, not a structured binding: clang 14 cannot capture one in a lambda.
        const auto& name = entry.first;
        const auto& mutate = entry.second;
        std::size_t visited = 0;
        expectError(
            name,
            [&] {
                for (NSObject* key : *d) {
                    (void)key;
                    // Changes the dictionary in the first pass only. If the walk went on
                    // undetected, visited would keep growing, and the check for 1 below would fail
                    // as well.
                    if (visited++ == 0) mutate();
                }
            },
            NSGenericException);
        EXPECT_EQ(visited, 1u) << name;
    }
}

TEST_F(Dictionaries, CopiesAndEquality) {
    Ref<NSDictionary> original =
        NSDictionary::dictionaryWithObjectsAndKeys({{S("1").get(), S("a").get()}, {S("2").get(), S("b").get()}});
    Ref<NSMutableDictionary> copy = original->mutableCopy();
    EXPECT_TRUE(copy->isEqual(original.get()));
    EXPECT_TRUE(original->copy()->isEqual(original.get()));
    EXPECT_EQ(copy->objectForKey(S("a").get()), original->objectForKey(S("a").get()));  // values are shared

    copy->setObjectForKey(S("3"), S("c"));
    // The new key went into the copy alone, so the two have separate tables even though they share
    // their values.
    EXPECT_EQ(original->count(), 2u);
    EXPECT_FALSE(copy->isEqual(original.get()));
    copy->removeObjectForKey(S("c").get());
    // With "c" gone again, both hold the keys "a" and "b", so the comparison has to look at the
    // values to find the difference.
    copy->setObjectForKey(S("other"), S("b"));
    EXPECT_FALSE(copy->isEqual(original.get()));
    EXPECT_FALSE(original->isEqual(S("a").get()));
    EXPECT_FALSE(original->isEqualToDictionary(nullptr));

    copy->removeAllObjects();
    EXPECT_EQ(copy->count(), 0u);
    // The receiver was just emptied, so equality with the source shows that each entry was carried
    // over with its value.
    copy->addEntriesFromDictionary(original.get());
    EXPECT_TRUE(copy->isEqual(original.get()));
}

TEST_F(Dictionaries, DescriptionListsKeysInNaturalOrder) {
    Ref<NSMutableDictionary> d = NSMutableDictionary::dictionary();
    // The keys go in out of order, and they mix plain numbers, text and text with digits: natural
    // order puts 9 before 10 and a2 before a10, where a text sort would do the opposite.
    for (const char* k : {"10", "x", "9", "1", "a2", "a10"}) d->setObjectForKey(S(std::string("v") + k), S(k));
    EXPECT_EQ(d->description()->UTF8String(),
              "{\n    1 = v1;\n    9 = v9;\n    10 = v10;\n    a2 = va2;\n    a10 = va10;\n    x = vx;\n}\n");

    // Nested dictionaries and numbers are described at the same level.
    Ref<NSDictionary> point = NSDictionary::dictionaryWithObjectsAndKeys(
        {{NSNumber::numberWithDouble(0.5).get(), S("Y").get()}, {NSNumber::numberWithDouble(-1).get(), S("X").get()}});
    Ref<NSDictionary> outer = NSDictionary::dictionaryWithObjectsAndKeys({{point.get(), S("1").get()}});
    // Indent 1 puts four spaces before the braces and eight before the entries. The inner
    // dictionary is printed with the same indent, so "X" lines up with "1", and its own closing
    // newline pushes the outer semicolon onto a line by itself.
    EXPECT_EQ(outer->descriptionWithLocaleIndent(nullptr, 1)->UTF8String(),
              "    {\n        1 =     {\n        X = -1;\n        Y = 0.5;\n    }\n;\n    }\n");
    EXPECT_EQ(NSDictionary::dictionary()->description()->UTF8String(), "{\n}\n");
}

TEST_F(Dictionaries, NaturalOrderComparesDigitRunsByValue) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Runs of equal value need a tie-break: "1" comes before "01", and the reversed pair must
    // answer false, as must "7" against itself, or the function could not serve as a sort order.
    // The last pair has 20 and 21 digits, both beyond 64 bits, so the runs cannot be compared by
    // converting them to such integers.
    for (const Case& c : std::vector<Case>{{"9", "10", true},
                                           {"10", "9", false},
                                           {"a2", "a10", true},
                                           {"a", "ab", true},
                                           {"1", "01", true},
                                           {"01", "1", false},
                                           {"X", "Y", true},
                                           {"7", "7", false},
                                           {"", "0", true},
                                           {"99999999999999999999", "100000000000000000000", true}})
        EXPECT_EQ(quor::naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace

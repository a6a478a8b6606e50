// Arrays: order, positions and their range errors, removal of every equal
// member, both enumerators, fast enumeration with its mutation check.
#include "platform/NSArray.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Builds small arrays of strings and numbers, runs one operation at a time, and compares the
// members written out as a single space-separated string. One helper reads the members by position
// and another drains an enumerator, so the two ways of reading are checked apart. Misuse goes
// through a shared helper that expects an NSException of a given name. The last tests cover
// equality, the printed form, and ownership, measured by counting live objects before and after.
class Arrays : public quor::test::ObjectCountTest {};

Ref<NSString> S(const std::string& text) { return NSString::stringWithUTF8String(text); }

std::string joined(const NSArray* array) {
    std::string out;
    for (std::size_t i = 0; i < array->count(); ++i) {
        if (i) out += ' ';
        out += array->objectAtIndex(i)->description()->UTF8String();
    }
    return out;
}

// Leaves the enumerator exhausted, because it runs until nextObject answers null. The pointer is
// borrowed: callers that pass a temporary's get() rely on that temporary living until the end of
// the full expression.
std::string walked(NSEnumerator* e) {
    std::string out;
    while (NSObject* o = e->nextObject()) {
        if (!out.empty()) out += ' ';
        out += o->description()->UTF8String();
    }
    return out;
}

// Starts at capacity 0 and then adds three members, so a requested capacity must not act as a
// limit.
Ref<NSMutableArray> abc() {
    Ref<NSMutableArray> a = NSMutableArray::arrayWithCapacity(0);
    for (const char* t : {"a", "b", "c"}) a->addObject(S(t));
    return a;
}

// Returning normally counts as a failure, and so does an NSException with another name. Exceptions
// of other types are not caught here and leave the calling test.
template <class F>
void expectError(const char* name, F&& call, const char* expectedName) {
    try {
        call();
        ADD_FAILURE() << name << ": no error";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), expectedName) << name << ": " << e.reason();
    }
}

TEST_F(Arrays, KeepOrderAndAnswerPositions) {
    Ref<NSArray> a = NSArray::arrayWithObjects(S("x"), NSNumber::numberWithDouble(2), S("z"));
    EXPECT_EQ(a->count(), 3u);
    EXPECT_EQ(joined(a.get()), "x 2 z");
    EXPECT_EQ(as<NSString>(a->firstObject())->UTF8String(), "x");
    EXPECT_EQ(as<NSString>(a->lastObject())->UTF8String(), "z");
    EXPECT_EQ(a->indexOfObject(S("z").get()), 2u);  // by equality, not identity
    // The member was made from the double 2 and the probe from an unsigned 2, so numbers must
    // match by value however they were made.
    EXPECT_EQ(a->indexOfObject(NSNumber::numberWithUnsignedInteger(2).get()), 1u);
    EXPECT_EQ(a->indexOfObject(S("q").get()), NSNotFound);
    EXPECT_FALSE(a->containsObject(nullptr));
    EXPECT_EQ(NSArray::array()->firstObject(), nullptr);
    EXPECT_EQ(NSArray::array()->lastObject(), nullptr);
}

TEST_F(Arrays, InsertAtEveryPositionAndAppend) {
    struct Case {
        std::size_t index;
        const char* expected;
    };
    // Index 3 equals the count of "a b c" and is still valid for an insert, where it appends. Each
    // case starts from a fresh array, so the expected strings don't build on each other.
    for (const Case& c : std::vector<Case>{{0, "n a b c"}, {1, "a n b c"}, {3, "a b c n"}}) {
        Ref<NSMutableArray> a = abc();
        a->insertObjectAtIndex(S("n"), c.index);
        EXPECT_EQ(joined(a.get()), c.expected) << "at " << c.index;
    }
}

TEST_F(Arrays, MisuseRaisesAndChangesNothing) {
    Ref<NSMutableArray> a = abc();
    // The limits differ by one: with three members, reading, removing and replacing must refuse
    // index 3, while inserting accepts 3 and first refuses 4. Casting -1 gives the largest size_t,
    // which a check written as index + 1 would wrap round to 0 and let through.
    const std::vector<std::tuple<const char*, std::function<void()>, const char*>> cases = {
        {"objectAtIndex at count", [&] { a->objectAtIndex(3); }, NSRangeException},
        {"objectAtIndex far out", [&] { a->objectAtIndex(static_cast<std::size_t>(-1)); }, NSRangeException},
        {"insert beyond count", [&] { a->insertObjectAtIndex(S("n"), 4); }, NSRangeException},
        {"remove at count", [&] { a->removeObjectAtIndex(3); }, NSRangeException},
        {"replace at count", [&] { a->replaceObjectAtIndexWithObject(3, S("n")); }, NSRangeException},
        {"add null", [&] { a->addObject(nullptr); }, NSInvalidArgumentException},
        {"insert null", [&] { a->insertObjectAtIndex(nullptr, 0); }, NSInvalidArgumentException},
        {"replace with null", [&] { a->replaceObjectAtIndexWithObject(0, nullptr); }, NSInvalidArgumentException},
        {"null member", [] { NSArray::arrayWithObjects({static_cast<NSObject*>(nullptr)}); },
         NSInvalidArgumentException},
    };
    for (const auto& [name, call, error] : cases) {
        expectError(name, call, error);
        // All cases share this one array, so a refused call that still changed something shows up
        // under its own name.
        EXPECT_EQ(joined(a.get()), "a b c") << name;
    }
    // The reason text must give both the index asked for, 7, and the count, 3.
    try {
        a->objectAtIndex(7);
    } catch (const NSException& e) {
        EXPECT_NE(e.reason().find("7"), std::string::npos) << e.reason();
        EXPECT_NE(e.reason().find("3"), std::string::npos) << e.reason();
    }
}

TEST_F(Arrays, RemoveObjectRemovesEveryEqualMember) {
    struct Case {
        std::vector<std::string> members;
        const char* remove;
        const char* expected;
    };
    // The second case has equal members at the front, in the middle and at the end, so a removal
    // that stops at the first match or skips the member after a removed one would fail. The last
    // case empties the array, which reads back as an empty string.
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, "b", "a c"},
        {{"b", "a", "b", "c", "b"}, "b", "a c"},
        {{"a", "b", "c"}, "q", "a b c"},
        {{"b"}, "b", ""},
    };
    for (const auto& c : cases) {
        Ref<NSMutableArray> a = NSMutableArray::array();
        for (const auto& m : c.members) a->addObject(S(m));
        a->removeObject(S(c.remove).get());  // an equal string, not the member itself
        EXPECT_EQ(joined(a.get()), c.expected) << c.remove;
    }
}

TEST_F(Arrays, RemoveObjectTakesAMemberBorrowedFromTheArray) {
    // The array holds the only reference to its members; the object passed in
    // must stay valid while the later members are compared with it.
    Ref<NSMutableArray> a = NSMutableArray::array();
    // The second "k" comes after "x", so a comparison with the passed object is still due once the
    // first "k", which is that very object, has been taken out.
    for (const char* t : {"k", "x", "k", "y"}) a->addObject(S(t));
    a->removeObject(a->objectAtIndex(0));
    EXPECT_EQ(joined(a.get()), "x y");
}

TEST_F(Arrays, OtherMutationsKeepTheRestInOrder) {
    Ref<NSMutableArray> a = abc();
    a->removeObjectAtIndex(0);
    EXPECT_EQ(joined(a.get()), "b c");
    a->replaceObjectAtIndexWithObject(1, S("z"));
    EXPECT_EQ(joined(a.get()), "b z");
    a->removeAllObjects();
    EXPECT_EQ(a->count(), 0u);
}

TEST_F(Arrays, EnumeratorsWalkBothWays) {
    Ref<NSMutableArray> a = abc();
    EXPECT_EQ(walked(a->objectEnumerator().get()), "a b c");
    EXPECT_EQ(walked(a->reverseObjectEnumerator().get()), "c b a");
    EXPECT_EQ(walked(NSArray::array()->reverseObjectEnumerator().get()), "");

    // allObjects answers what is left from the current position and uses it up: after one step
    // past "a" it gives "b c", and the next call finds nothing.
    Ref<NSEnumerator> e = a->objectEnumerator();
    e->nextObject();
    EXPECT_EQ(joined(e->allObjects().get()), "b c");
    EXPECT_EQ(e->nextObject(), nullptr);

    // An enumerator keeps its array alive.
    Ref<NSEnumerator> orphan = abc()->reverseObjectEnumerator();
    EXPECT_EQ(walked(orphan.get()), "c b a");

    // A shrinking array ends a reverse walk instead of reading past the end.
    Ref<NSEnumerator> r = a->reverseObjectEnumerator();
    // The enumerator was made while the array held three members, so its position has to be
    // checked against the count at the time of each step.
    a->removeAllObjects();
    EXPECT_EQ(r->nextObject(), nullptr);
}

TEST_F(Arrays, FastEnumerationCrossesBatchesAndDetectsMutation) {
    Ref<NSMutableArray> a = NSMutableArray::array();
    // Each number equals its position, so a member skipped, repeated or out of order is reported
    // at the index where it went wrong.
    for (int i = 0; i < 40; ++i) a->addObject(NSNumber::numberWithUnsignedInteger(static_cast<unsigned>(i)));
    std::vector<double> seen;
    for (NSObject* o : *a) seen.push_back(as<NSNumber>(o)->doubleValue());
    ASSERT_EQ(seen.size(), 40u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<double>(i));

    std::size_t visited = 0;
    expectError(
        "add while walking",
        [&] {
            for (NSObject* o : *a) {
                (void)o;
                // Counted before the change, so visited is the number of bodies entered. The error
                // has to come before a second member is handed out, which leaves it at 1.
                ++visited;
                a->addObject(S("more"));
            }
        },
        NSGenericException);
    EXPECT_EQ(visited, 1u);
}

TEST_F(Arrays, EqualityCopiesAndDescription) {
    Ref<NSMutableArray> a = abc();
    Ref<NSMutableArray> copy = a->mutableCopy();
    EXPECT_TRUE(a->isEqual(copy.get()));
    // A mutable and an immutable array with equal members in the same order are equal; the class
    // does not matter between the two.
    EXPECT_TRUE(a->isEqual(NSArray::arrayWithObjects(S("a"), S("b"), S("c")).get()));
    copy->addObject(S("d"));
    EXPECT_EQ(joined(a.get()), "a b c");
    EXPECT_FALSE(a->isEqual(copy.get()));
    EXPECT_FALSE(a->isEqual(NSArray::arrayWithObjects(S("a"), S("c"), S("b")).get()));
    EXPECT_FALSE(a->isEqual(S("a").get()));

    // Members are separated by commas with none after the last, and an empty array prints no blank
    // line between its brackets.
    EXPECT_EQ(a->description()->UTF8String(), "(\n    a,\n    b,\n    c\n)");
    EXPECT_EQ(NSArray::array()->description()->UTF8String(), "(\n)");
}

TEST_F(Arrays, ArrayOwnsItsMembers) {
    const std::size_t start = NSObject::liveObjectCount();
    Ref<NSMutableArray> a = NSMutableArray::array();
    a->addObject(S("kept"));  // the array holds the only reference
    // Two more objects than at the start: the array and its one string.
    EXPECT_EQ(NSObject::liveObjectCount(), start + 2);
    EXPECT_EQ(as<NSString>(a->objectAtIndex(0))->UTF8String(), "kept");
    // Dropping the last reference destroys the array, which must release the string too, or the
    // count stays one too high.
    a = nullptr;
    EXPECT_EQ(NSObject::liveObjectCount(), start);
}

}  // namespace

// The object root: reference counting through Ref, the live-object count,
// identity equality, the default description, and the platform's errors.
#include "platform/NSException.h"
#include "platform/NSObject.h"
#include "platform/NSString.h"

#include <gtest/gtest.h>

#include "tests/support/ObjectCountTest.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Watches reference counts and the number of live objects while Ref handles are copied, moved,
// converted, adopted and dropped. The subject is a subclass that overrides nothing, so its
// equality and description are those of NSObject. The last tests catch raised exceptions and
// inspect their type, name and reason.
class Objects : public quor::test::ObjectCountTest {};

// A plain object with identity semantics.
class Plain : public NSObject {};

TEST_F(Objects, RefCountsReferencesAndFreesWithTheLastOne) {
    // Counts are compared with this starting value, so objects already alive do not disturb the
    // test.
    const std::size_t start = NSObject::liveObjectCount();
    {
        Ref<Plain> a = make<Plain>();
        EXPECT_EQ(NSObject::liveObjectCount(), start + 1);
        EXPECT_EQ(a->retainCount(), 1u);

        Ref<Plain> b = a;  // copy retains
        EXPECT_EQ(a->retainCount(), 2u);
        EXPECT_TRUE(a == b);

        Ref<Plain> c = std::move(b);  // move hands over
        EXPECT_EQ(a->retainCount(), 2u);
        EXPECT_TRUE(b == nullptr);

        Ref<NSObject> base = c;  // converting copy retains too
        EXPECT_EQ(a->retainCount(), 3u);
        Ref<Plain>& same = c;
        c = same;  // self-assignment keeps the object
        EXPECT_EQ(a->retainCount(), 3u);

        // a, c and base share the object here, and b was emptied by the move; dropping two of the
        // three leaves 1.
        c = nullptr;
        base = nullptr;
        EXPECT_EQ(a->retainCount(), 1u);
        EXPECT_EQ(NSObject::liveObjectCount(), start + 1);
    }
    EXPECT_EQ(NSObject::liveObjectCount(), start);
}

TEST_F(Objects, AdoptRetainAndLeakBalance) {
    // leak() gives up the handle without releasing, so the count stays 1 until adopt() below takes
    // that reference back.
    Plain* raw = make<Plain>().leak();  // the caller now owns the first reference
    EXPECT_EQ(raw->retainCount(), 1u);
    {
        Ref<Plain> extra = Ref<Plain>::retain(raw);
        EXPECT_EQ(raw->retainCount(), 2u);
    }
    EXPECT_EQ(raw->retainCount(), 1u);
    // Adopting adds no reference, so the end of owner's scope frees the object and raw must not be
    // used afterwards.
    const std::size_t alive = NSObject::liveObjectCount();
    { Ref<Plain> owner = Ref<Plain>::adopt(raw); }
    EXPECT_EQ(NSObject::liveObjectCount(), alive - 1);

    EXPECT_FALSE(Ref<Plain>::retain(nullptr));
}

TEST_F(Objects, DefaultEqualityIsIdentityAndDescriptionNamesTheClass) {
    Ref<Plain> a = make<Plain>(), b = make<Plain>();
    EXPECT_TRUE(a->isEqual(a.get()));
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(nullptr));

    const std::string text = a->description()->UTF8String();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the varying address out.
    EXPECT_EQ(text.rfind("<(anonymous namespace)::Plain: 0x", 0), 0u) << text;
    EXPECT_EQ(text.back(), '>');
    EXPECT_NE(text, b->description()->UTF8String());

    EXPECT_TRUE(isKindOf<NSObject>(a.get()));
    EXPECT_FALSE(isKindOf<NSString>(a.get()));
    EXPECT_FALSE(isKindOf<NSObject>(nullptr));
}

TEST_F(Objects, ExceptionsCarryNameAndReason) {
    try {
        NSException::raise(NSRangeException, "index 5 beyond bounds");
        FAIL() << "raise returned";
    } catch (const std::runtime_error& e) {
        // Catching the base class shows that NSException derives from std::runtime_error; the
        // pointer cast gives null on a mismatch instead of throwing.
        const auto* ns = dynamic_cast<const NSException*>(&e);
        ASSERT_NE(ns, nullptr);
        EXPECT_EQ(ns->name(), "NSRangeException");
        EXPECT_EQ(ns->reason(), "index 5 beyond bounds");
        EXPECT_STREQ(e.what(), "NSRangeException: index 5 beyond bounds");
    }
}

TEST_F(Objects, EnumerationMutationRaisesTheGenericErrorNamingTheCollection) {
    Ref<NSString> collection = NSString::stringWithUTF8String("c");
    try {
        objc_enumerationMutation(collection.get());
        FAIL() << "objc_enumerationMutation returned";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSGenericException);
        EXPECT_NE(e.reason().find("NSString"), std::string::npos) << e.reason();
        EXPECT_NE(e.reason().find("mutated while being enumerated"), std::string::npos) << e.reason();
    }
    // A null collection must still end in an NSException.
    EXPECT_THROW(objc_enumerationMutation(nullptr), NSException);
}

}  // namespace

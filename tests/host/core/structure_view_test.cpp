// Each kind of structure a structure input receives checks its member
// index: the general view of mixed members, the rows gathered from point
// members, and the values of a single point member.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "host/core/StructureConversion.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRowsView.h"
#include "tests/support/ObjectCountTest.h"

namespace quor {
namespace {

Ref<NSString> S(const char* text) { return NSString::stringWithUTF8String(text); }

Ref<NSDictionary> point(double x) {
    const double values[3] = {x, x + 1, x + 2};
    const Ref<NSArray> keys = NSArray::arrayWithObjects(S("X"), S("Y"), S("Z"));
    return NSDictionary::dictionaryWithDoublesForKeys(values, keys.get());
}

class StructureViewTest : public test::ObjectCountTest {};

TEST_F(StructureViewTest, EveryViewRefusesAnIndexBeyondItsMembers) {
    // Mixed members: a number, a text, a point whose conversion waits until
    // it is read, and a nested structure.
    auto mixed = NSMutableDictionary::dictionary();
    mixed->setObjectForKey(NSNumber::numberWithDouble(1), S("1"));
    mixed->setObjectForKey(S("two"), S("2"));
    mixed->setObjectForKey(point(3), S("3"));
    mixed->setObjectForKey(NSArray::arrayWithObjects(NSNumber::numberWithDouble(4)), S("4"));
    const auto points = NSArray::arrayWithObjects(point(0), point(10));
    const Ref<NSDictionary> single = point(5);
    const struct {
        const char* what;
        const NSObject* structure;
        std::size_t count;
        bool rows;  // answers its numbers as rows
    } views[] = {
        {"general view", mixed.get(), 4, false},
        {"gathered rows", points.get(), 2, true},
        {"a point's values", single.get(), 3, true},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.what);
        Ref<NSArray> converted = toInputStructure(view.structure);
        ASSERT_EQ(converted->count(), view.count);
        EXPECT_EQ(extensionOf<NumberRowsView>(converted.get()) != nullptr, view.rows);
        for (std::size_t i = 0; i < view.count; ++i) EXPECT_NE(converted->objectAtIndex(i), nullptr);
        for (std::size_t index : {view.count, view.count + 1, std::numeric_limits<std::size_t>::max()}) {
            try {
                (void)converted->objectAtIndex(index);
                ADD_FAILURE() << "index " << index << " was answered";
            } catch (const NSException& e) {
                EXPECT_EQ(e.name(), NSRangeException);
                EXPECT_NE(e.reason().find("beyond bounds"), std::string::npos) << e.reason();
            }
        }
    }
}

}  // namespace
}  // namespace quor

// The conversion along wires refuses structures nested deeper than its limit
// of 256 levels, whether they nest arrays, dictionaries, or unchanging
// dictionaries whose conversion waits until a reader asks for them. The
// structures are built in C++, past what the JSON reader would let through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/core/HostError.h"
#include "host/core/StructureConversion.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "tests/support/ObjectCountTest.h"

namespace quor {
namespace {

using Wrap = std::function<Ref<NSObject>(Ref<NSObject>)>;

// levels containers, one inside the other, around a number.
Ref<NSObject> nested(int levels, const Wrap& wrap) {
    Ref<NSObject> inner = NSNumber::numberWithDouble(1.5);
    for (int i = 0; i < levels; ++i) inner = wrap(std::move(inner));
    return inner;
}

// Converts, then reads down the first member of each level to the number.
void convertAndRead(const NSObject* structure) {
    Ref<NSArray> converted = toInputStructure(structure);
    const NSObject* member = converted.get();
    while (const auto* array = as<NSArray>(member)) member = array->objectAtIndex(0);
    ASSERT_NE(as<NSNumber>(member), nullptr);
}

class StructureConversionTest : public test::ObjectCountTest {};

TEST_F(StructureConversionTest, StructuresDeeperThanTheLimitAreRefused) {
    const Ref<NSString> key = NSString::stringWithUTF8String("k");
    const Ref<NSArray> keys = NSArray::arrayWithObjects(key);
    const struct {
        const char* what;
        Wrap wrap;
    } kinds[] = {
        {"arrays", [](Ref<NSObject> inner) { return Ref<NSObject>(NSArray::arrayWithObjects(inner)); }},
        {"dictionaries",
         [&](Ref<NSObject> inner) {
             auto d = NSMutableDictionary::dictionary();
             d->setObjectForKey(std::move(inner), key);
             return Ref<NSObject>(d);
         }},
        {"unchanging dictionaries",
         [&](Ref<NSObject> inner) {
             return Ref<NSObject>(
                 NSDictionary::initWithObjectsForKeys(NSArray::arrayWithObjects(inner).get(), keys.get()));
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // 257 containers: the innermost sits at level 256, the deepest allowed.
        convertAndRead(nested(257, kind.wrap).get());
        for (int levels : {258, 1000}) {
            try {
                convertAndRead(nested(levels, kind.wrap).get());
                ADD_FAILURE() << levels << " levels were accepted";
            } catch (const UsageError& e) {
                EXPECT_EQ(std::string(e.what()), "structure nested deeper than 256 levels");
            }
        }
    }
}

}  // namespace
}  // namespace quor

// The class-level answers of both patches: the bundle's classes, names and
// descriptions, scheduling, declared ports and the port attribute rows.
#include <string>
#include <vector>

#include "tests/bundles/structure_math/MathBundle.h"

namespace quor::test {
namespace {

// Index t in AttributesGiveNameAndDescription pairs these entries with that test's description
// table, so reordering one without the other would match a patch with the wrong text.
const Twin kTwins[] = {Twin::ThreeD, Twin::OneD};

// An object of another type yields a marker text instead of failing here, so the caller's
// EXPECT_EQ reports the mismatch and prints what it found beside the expected text.
std::string textOf(const NSObject* object) {
    const auto* text = as<NSString>(object);
    return text ? text->UTF8String() : "<not a string>";
}

// Classes are checked by position here, while descriptorOf finds them by name, so a swap of the
// two would fail only in this test's first checks.
TEST(StructureMathClass, BundleHoldsBothClassesWithTheirPorts) {
    const QCPlugInBundleEntry& entry = mathBundle();
    // Stops the test before classes[1] is read when the bundle holds fewer classes.
    ASSERT_EQ(entry.classCount, 2u);
    EXPECT_STREQ(entry.classes[0].className, "_Quor_MATH_3DStructurePlugIn");
    EXPECT_STREQ(entry.classes[1].className, "_Quor_MATH_1DStructurePlugIn");

    // Holding the key as a std::string lets the defaulted comparison compare characters; with a
    // char pointer it would compare addresses.
    struct Port {
        std::string key;
        QCPortKind kind;
        bool operator==(const Port&) const = default;
    };
    // Vector equality covers length and order as well as content, so a missing, extra or moved
    // port fails even if the others match.
    const std::vector<Port> expected = {{"inputOperand", QCPortKind::Index},
                                        {"inputStructureA", QCPortKind::StructureIn},
                                        {"inputStructureB", QCPortKind::StructureIn},
                                        {"inputLerp", QCPortKind::Number},
                                        {"outputStructure", QCPortKind::StructureOut}};
    for (Twin twin : kTwins) {
        SCOPED_TRACE(displayNameOf(twin));
        const QCPlugInClassDescriptor& d = descriptorOf(twin);
        EXPECT_EQ(d.executionMode(), QCPlugInExecutionMode::Processor);
        EXPECT_EQ(d.timeMode(), QCPlugInTimeMode::None);
        std::vector<Port> ports;
        for (std::size_t i = 0; i < d.portCount; ++i) ports.push_back({d.ports[i].key, d.ports[i].kind});
        EXPECT_TRUE(ports == expected);
    }
}

// The name and description are read through the class descriptor, so no patch instance is created.
TEST(StructureMathClass, AttributesGiveNameAndDescription) {
    // The texts are compared whole, line breaks included, and differ between the twins in the last
    // sentence as well as the name.
    const std::string descriptions[] = {
        "_Quor_MATH_3DStructure\nApply a mathematical operation\nbetween 2 structures of numbers.\n"
        "The plugin will function only if the 2 structures\nhave the same members count.",
        "_Quor_MATH_1DStructure\nApply a mathematical operation\nbetween 2 structures of numbers.\n"
        "The plugin will function regardless of the structures members count.",
    };
    for (std::size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(displayNameOf(kTwins[t]));
        const auto attributes = descriptorOf(kTwins[t]).attributes();
        ASSERT_NE(attributes, nullptr);
        // The exact count makes an attribute other than the two read below fail the test.
        EXPECT_EQ(attributes->count(), 2u);
        EXPECT_EQ(textOf(attributes->objectForKey(QCPlugInAttributeNameKey)), displayNameOf(kTwins[t]));
        EXPECT_EQ(textOf(attributes->objectForKey(QCPlugInAttributeDescriptionKey)), descriptions[t]);
    }
}

// The kind is checked before the value because a signed or floating 0 could convert to the
// expected 0. ASSERT_NE needs a function returning void, and on failure it leaves only this
// helper, so the calling test goes on.
void expectUnsigned(const NSObject* value, std::uint64_t expected, const char* what) {
    const auto* number = as<NSNumber>(value);
    ASSERT_NE(number, nullptr) << what;
    EXPECT_EQ(number->kind(), NSNumber::Kind::UnsignedInteger) << what;
    EXPECT_EQ(number->unsignedIntegerValue(), expected) << what;
}

// Walks the known ports first, then keys that must not match one, for each twin.
TEST(StructureMathClass, PortAttributesRowByRow) {
    // A label's position is the operand value that selects it: "+" is 0 and "lerp" is 10, which is
    // why the default below is 0 and the maximum 10. A label added here needs a higher maximum
    // too.
    const std::vector<std::string> labels = {"+", "_", "x", "/", ">", ">=", "==", "<", "<=", "!=", "lerp"};
    struct Row {
        const char* key;
        const char* name;
    };
    const Row rows[] = {{"inputOperand", "Operand"},
                        {"inputStructureA", "Structure_A"},
                        {"inputStructureB", "Structure_B"},
                        {"outputStructure", "Result"},
                        {"inputLerp", "Lerp position"}};
    for (Twin twin : kTwins) {
        SCOPED_TRACE(displayNameOf(twin));
        const QCPlugInClassDescriptor& d = descriptorOf(twin);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.key);
            const auto attributes = d.attributesForPropertyPortWithKey(NSString::stringWithUTF8String(row.key).get());
            ASSERT_NE(attributes, nullptr);
            EXPECT_EQ(textOf(attributes->objectForKey(QCPortAttributeNameKey)), row.name);
            EXPECT_EQ(attributes->objectForKey(QCPortAttributeMinimumValueKey), nullptr);
            // The remaining ports must carry a name and nothing else. The operand port goes on to
            // the count of four: name, menu, default and maximum.
            if (std::string(row.key) != "inputOperand") {
                EXPECT_EQ(attributes->count(), 1u);
                continue;
            }
            EXPECT_EQ(attributes->count(), 4u);
            const auto* menu = as<NSArray>(attributes->objectForKey(QCPortAttributeMenuItemsKey));
            // The loop below dereferences the menu, so a missing or differently typed one has to
            // end the test here.
            ASSERT_NE(menu, nullptr);
            std::vector<std::string> items;
            for (NSObject* item : *menu) items.push_back(textOf(item));
            EXPECT_EQ(items, labels);
            expectUnsigned(attributes->objectForKey(QCPortAttributeDefaultValueKey), 0, "default");
            expectUnsigned(attributes->objectForKey(QCPortAttributeMaximumValueKey), 10, "maximum");
        }
        // These are near misses: another port name, a changed capital, a trailing space, the empty
        // string, and two display names. Each must answer null, so the lookup has to match the
        // port key exactly.
        for (const char* unknown : {"inputSeed", "InputOperand", "inputOperand ", "", "Operand", "Result"})
            EXPECT_EQ(d.attributesForPropertyPortWithKey(NSString::stringWithUTF8String(unknown).get()), nullptr)
                << '"' << unknown << '"';
        // A null key must be answered like an unknown one, without raising.
        EXPECT_EQ(d.attributesForPropertyPortWithKey(nullptr), nullptr);
    }
}

}  // namespace
}  // namespace quor::test

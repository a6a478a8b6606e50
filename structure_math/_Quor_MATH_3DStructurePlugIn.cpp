#include "structure_math/_Quor_MATH_3DStructurePlugIn.h"

#include <algorithm>

#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"
#include "structure_math/MemberReader.h"
#include "structure_math/OperationTable.h"
#include "structure_math/StructureMathPortAttributes.h"

namespace {
constexpr const char* kName = "_Quor_MATH_3DStructure";
}  // namespace

Ref<NSDictionary> _Quor_MATH_3DStructurePlugIn::attributes() {
    auto name = NSString::stringWithUTF8String(kName);
    auto description = NSString::stringWithUTF8String(
        "_Quor_MATH_3DStructure\n"
        "Apply a mathematical operation\n"
        "between 2 structures of numbers.\n"
        "The plugin will function only if the 2 structures\n"
        "have the same members count.");
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{name.get(), QCPlugInAttributeNameKey}, {description.get(), QCPlugInAttributeDescriptionKey}});
}

Ref<NSDictionary> _Quor_MATH_3DStructurePlugIn::attributesForPropertyPortWithKey(const NSString* key) {
    return quor::math::structureMathPortAttributes(key);
}

QCPlugInExecutionMode _Quor_MATH_3DStructurePlugIn::executionMode() { return QCPlugInExecutionMode::Processor; }

QCPlugInTimeMode _Quor_MATH_3DStructurePlugIn::timeMode() { return QCPlugInTimeMode::None; }

bool _Quor_MATH_3DStructurePlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    using namespace quor::math;
    const std::int32_t countA = memberCount(inputStructureA());
    const std::int32_t countB = memberCount(inputStructureB());
    const std::uint32_t operand = operandLow32(inputOperand());

    auto structure = OrderedDictionary::initWithCapacity(countA > 0 ? static_cast<std::uint64_t>(countA) : 0);
    const MemberReader readA(kName, kStructureAName);
    const MemberReader readB(kName, kStructureBName);
    const auto lerp = [this] { return inputLerp(); };
    // Every point member's key array "X", "Y", "Z"; one immutable array serves them all.
    const auto keys = NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                                NSString::stringWithUTF8String("Z"));

    // Index i is combined only while B holds a member i; the indices of A
    // beyond B's count give no member.
    const std::int32_t combined = std::min(countA, countB);
    for (std::int32_t i = 0; i < combined; ++i) {
        const NSArray* pointA = readA.point(inputStructureA(), i);
        const NSArray* pointB = readB.point(inputStructureB(), i);
        double result[3];
        for (std::size_t j = 0; j < 3; ++j) {
            const double a = readA.coordinate(pointA, i, j);
            const double b = readB.coordinate(pointB, i, j);
            result[j] = combine(operand, a, b, lerp);
        }
        // The point member {X, Y, Z}, its numbers made with numberWithDouble.
        structure->setObjectForKey(NSDictionary::dictionaryWithDoublesForKeys(result, keys.get()),
                                   NSString::stringWithFormat("%i", i));
    }
    setOutputStructure(std::move(structure));
    return true;
}

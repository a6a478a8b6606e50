#include "structure_math/_Quor_MATH_3DStructurePlugIn.h"

#include <algorithm>

#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"
#include "structure_math/MemberReader.h"
#include "structure_math/OperationTable.h"
#include "structure_math/StructureMathPlugIn.h"

namespace {
constexpr const char* kName = "_Quor_MATH_3DStructure";
}  // namespace

Ref<NSDictionary> _Quor_MATH_3DStructurePlugIn::attributes() {
    return attributesWith(kName,
        "_Quor_MATH_3DStructure\n"
        "Apply a mathematical operation\n"
        "between 2 structures of numbers.\n"
        "The plugin will function only if the 2 structures\n"
        "have the same members count.");
}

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
        double result[3];
        double a[3], b[3];
        const auto index = static_cast<std::size_t>(i);
        if (inputStructureA()->numbersAtIndex(index, a, 3) && inputStructureB()->numbersAtIndex(index, b, 3)) {
            // Both members are sequences of numbers: positions 0, 1 and 2 as read.
            for (std::size_t j = 0; j < 3; ++j) result[j] = combine(operand, a[j], b[j], lerp);
        } else {
            // The member by member reading, which names what is wrong with a member.
            const NSArray* pointA = readA.point(inputStructureA(), i);
            const NSArray* pointB = readB.point(inputStructureB(), i);
            for (std::size_t j = 0; j < 3; ++j) {
                const double va = readA.coordinate(pointA, i, j);
                const double vb = readB.coordinate(pointB, i, j);
                result[j] = combine(operand, va, vb, lerp);
            }
        }
        // The point member {X, Y, Z}, its numbers made with numberWithDouble.
        structure->setObjectForKey(NSDictionary::dictionaryWithDoublesForKeys(result, keys.get()),
                                   NSString::stringWithFormat("%i", i));
    }
    setOutputStructure(std::move(structure));
    return true;
}

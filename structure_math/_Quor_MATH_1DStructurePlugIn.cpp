/*
 * Evaluates two structures of numbers into one ordered dictionary. The counts and the operand are
 * read first, then the members of A in index order, each combined with B's member when B is long
 * enough. The result reaches the output port only after the loop.
 */
#include "structure_math/_Quor_MATH_1DStructurePlugIn.h"

#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"
#include "structure_math/MemberReader.h"
#include "structure_math/OperationTable.h"
#include "structure_math/StructureMathPlugIn.h"

namespace {
constexpr const char* kName = "_Quor_MATH_1DStructure";
}  // namespace

Ref<NSDictionary> _Quor_MATH_1DStructurePlugIn::attributes() {
    return attributesWith(kName,
        "_Quor_MATH_1DStructure\n"
        "Apply a mathematical operation\n"
        "between 2 structures of numbers.\n"
        "The plugin will function regardless of the structures members count.");
}

bool _Quor_MATH_1DStructurePlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    using namespace quor::math;
    const std::int32_t countA = memberCount(inputStructureA());
    const std::int32_t countB = memberCount(inputStructureB());
    const std::uint32_t operand = operandLow32(inputOperand());

    // A negative count must not be converted to unsigned, where it would become a huge capacity;
    // the loop below then runs zero times.
    auto structure = OrderedDictionary::initWithCapacity(countA > 0 ? static_cast<std::uint64_t>(countA) : 0);
    const MemberReader readA(kName, kStructureAName);
    const MemberReader readB(kName, kStructureBName);
    const auto lerp = [this] { return inputLerp(); };

    // Decided once for the whole structure: when B is shorter than A, every
    // member of A passes through and B is never read.
    const bool combines = countB >= countA;
    for (std::int32_t i = 0; i < countA; ++i) {
        double result = readA.number(inputStructureA(), i);
        // With 3 members in A and 2 in B, combines is false, so all three results are A's own
        // numbers.
        if (combines) result = combine(operand, result, readB.number(inputStructureB(), i), lerp);
        structure->setObjectForKey(NSNumber::numberWithDouble(result), NSString::stringWithFormat("%i", i));
    }
    setOutputStructure(std::move(structure));
    return true;
}

#include "bundles/structure_math/_Quor_MATH_3DStructurePlugIn.h"

#include <algorithm>

#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"
#include "bundles/structure_math/MemberReader.h"
#include "bundles/structure_math/OperationTable.h"
#include "bundles/structure_math/StructureMathPlugIn.h"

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
    const NSArray* structureA = inputStructureA();
    const NSArray* structureB = inputStructureB();
    const std::int32_t countA = memberCount(structureA);
    const std::int32_t countB = memberCount(structureB);
    const std::uint32_t operand = operandLow32(inputOperand());

    const MemberReader readA(kName, kStructureAName);
    const MemberReader readB(kName, kStructureBName);
    const double weight = weightFor(operand);
    // Every point member's key array "X", "Y", "Z"; one immutable array serves them all.
    const auto keys = NSArray::arrayWithObjects(
        NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"), NSString::stringWithUTF8String("Z"));

    // Index i is combined only while B holds a member i; the indices of A
    // beyond B's count give no member.
    const std::int32_t combined = std::max(std::min(countA, countB), 0);
    const auto n = static_cast<std::size_t>(combined);
    // The point members {X, Y, Z} under the keys "0", "1", ..., kept as rows
    // of doubles; their number objects are made when a reader asks for them.
    auto rows = quor::NumberRows::make(n, keys.get());
    const quor::NumberRowsView* rowsA = rowsOf(structureA);
    const quor::NumberRowsView* rowsB = rowsOf(structureB);
    const auto points = [n](const quor::NumberRowsView* r) {
        return r != nullptr && r->memberKeys() != nullptr && r->rowWidth() >= 3 && r->rowCount() >= n;
    };
    if (n > 0 && points(rowsA) && points(rowsB)) {
        // Both inputs are point members kept as rows: positions 0, 1 and 2 of each row.
        combineRows(operand, rowsA->rowValues(), rowsA->rowWidth(), rowsB->rowValues(), rowsB->rowWidth(), rows->row(0),
                    3, n, weight);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            double* result = rows->row(i);
            double a[3], b[3];
            const auto index = static_cast<std::int32_t>(i);
            if (numbersOf(structureA, rowsA, i, a, 3) && numbersOf(structureB, rowsB, i, b, 3)) {
                // Both members are sequences of numbers: positions 0, 1 and 2 as read.
                for (std::size_t j = 0; j < 3; ++j) result[j] = combine(operand, a[j], b[j], weight);
            } else {
                // The member by member reading, which names what is wrong with a member.
                const NSArray* pointA = readA.point(structureA, index);
                const NSArray* pointB = readB.point(structureB, index);
                for (std::size_t j = 0; j < 3; ++j) {
                    const double va = readA.coordinate(pointA, index, j);
                    const double vb = readB.coordinate(pointB, index, j);
                    result[j] = combine(operand, va, vb, weight);
                }
            }
        }
    }
    setOutputStructure(OrderedDictionary::initWithRows(std::move(rows), 0));
    return true;
}

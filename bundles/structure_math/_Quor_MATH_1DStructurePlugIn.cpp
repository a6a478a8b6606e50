/*
 * Sizes the result by structure A, fills one row of width 1 per member and hands the rows over as
 * the output. Inputs that already hold packed doubles are processed in bulk; others go member by
 * member through MemberReader, which raises on a bad member. Both routes use the same operation
 * table.
 */
#include "bundles/structure_math/_Quor_MATH_1DStructurePlugIn.h"

#include <algorithm>

#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"
#include "bundles/structure_math/MemberReader.h"
#include "bundles/structure_math/OperationTable.h"
#include "bundles/structure_math/StructureMathPlugIn.h"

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
    const NSArray* structureA = inputStructureA();
    const NSArray* structureB = inputStructureB();
    // A count that wraps to a negative number leads to an empty result below.
    const std::int32_t countA = memberCount(structureA);
    const std::int32_t countB = memberCount(structureB);
    const std::uint32_t operand = operandLow32(inputOperand());

    // The numbers under the keys "0", "1", ..., kept as doubles; their number
    // objects are made when a reader asks for them.
    const std::size_t n = countA > 0 ? static_cast<std::size_t>(countA) : 0;
    // Null keys make each member a single number, the same shape that plain() looks for in the
    // inputs.
    auto rows = quor::NumberRows::make(n, nullptr);
    const MemberReader readA(kName, kStructureAName);
    const MemberReader readB(kName, kStructureBName);
    const double weight = weightFor(operand);

    // Decided once for the whole structure: when B is shorter than A, every
    // member of A passes through and B is never read.
    const bool combines = countB >= countA;
    const quor::NumberRowsView* rowsA = rowsOf(structureA);
    const quor::NumberRowsView* rowsB = rowsOf(structureB);
    // Rows can be read with a stride of 1 only when members have no keys, and only up to n, so a
    // shorter input must not take the bulk route.
    const auto plain = [n](const quor::NumberRowsView* r) {
        return r != nullptr && r->memberKeys() == nullptr && r->rowCount() >= n;
    };
    // B's layout matters only when it is read: with 5 members in A and 3 in B, A alone decides the
    // route.
    if (n > 0 && plain(rowsA) && (!combines || plain(rowsB))) {
        // Plain numbers kept as rows.
        if (combines)
            combineRows(operand, rowsA->rowValues(), 1, rowsB->rowValues(), 1, rows->row(0), 1, n, weight);
        else
            std::copy(rowsA->rowValues(), rowsA->rowValues() + n, rows->row(0));
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto index = static_cast<std::int32_t>(i);
            // Passing A through still converts each member, so number texts become doubles and a
            // bad member raises.
            double result = readA.number(structureA, rowsA, index);
            // A is read before B, so when both members are bad the error names A.
            if (combines) result = combine(operand, result, readB.number(structureB, rowsB, index), weight);
            rows->row(i)[0] = result;
        }
    }
    setOutputStructure(OrderedDictionary::initWithRows(std::move(rows), 0));
    return true;
}

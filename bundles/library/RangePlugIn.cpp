/*
 * Copies a run of members out of a structure into a new one: the ports are read, the run is cut to
 * what the structure holds, and a MemberReader reads each member into a vector from which the
 * result is built.
 */
#include "RangePlugIn.h"

#include <algorithm>
#include <vector>

#include "MemberReading.h"

using namespace quor::library;

Ref<NSDictionary> RangePlugIn::attributes() {
    return patchAttributes("Range",
                           "Range\n"
                           "The members of Structure from Start on, Count of them, or fewer where the structure\n"
                           "ends; none when Start is at or past its end.\n"
                           "Result: those members in order, renumbered under the keys 0, 1, ...;\n"
                           "a number stays a number and a point is published as {X, Y, Z}.\n"
                           "Ports:\n"
                           "  Structure: number members, or point members (sequences of at least 3 numbers).\n"
                           "  Start: the index of the first member taken, from 0 (default 0).\n"
                           "  Count: how many members to take (default 1).\n"
                           "  Result: the members taken.");
}

bool RangePlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    const NSArray* structure = structurePortValue(QCPortTable::position(portTable, "inputStructure"));
    const std::uint64_t start = indexPortValue(QCPortTable::position(portTable, "inputStart"));
    const std::uint64_t asked = indexPortValue(QCPortTable::position(portTable, "inputCount"));
    const std::uint64_t count = structure->count();
    // Start is cut to the count first, so that count - first below cannot wrap around in unsigned
    // arithmetic. A Start of 9 in 5 members gives first = 5 and taken = 0, an empty result.
    const std::uint64_t first = std::min(start, count);
    // With 5 members, Start 3 and Count 4, taken is min(4, 2) = 2: members 3 and 4.
    const std::uint64_t taken = std::min(asked, count - first);
    const MemberReader reader("Range", "Structure");
    const quor::NumberRowsView* rows = rowsOf(structure);
    std::vector<Member> members;
    members.reserve(taken);
    for (std::uint64_t i = first; i < first + taken; ++i) members.push_back(reader.member(structure, rows, i));
    setOutputStructure(structureOf(members));
    return true;
}

/*
 * Concatenates two structures. Each input is read member by member into one list of plain values,
 * A first and then B, and a new structure is built from that list. The inputs' own keys are
 * dropped on the way, so equal keys in A and B cannot collide.
 */
#include "JoinPlugIn.h"

#include <vector>

#include "MemberReading.h"

using namespace quor::library;

Ref<NSDictionary> JoinPlugIn::attributes() {
    return patchAttributes("Join",
                           "Join\n"
                           "The members of A, then those of B.\n"
                           "Result: every member in that order, renumbered under the keys 0, 1, ...;\n"
                           "a number stays a number and a point is published as {X, Y, Z}.\n"
                           "Ports:\n"
                           "  A: number members, or point members (sequences of at least 3 numbers).\n"
                           "  B: the same, after those of A.\n"
                           "  Result: the members of both.");
}

bool JoinPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    const NSArray* a = structurePortValue(QCPortTable::position(portTable, "inputStructureA"));
    const NSArray* b = structurePortValue(QCPortTable::position(portTable, "inputStructureB"));
    std::vector<Member> members;
    members.reserve(a->count() + b->count());
    // One reader per port, so that an error about a bad member names A or B; the index it reports
    // counts within that input, not within the result.
    const MemberReader readA("Join", "A"), readB("Join", "B");
    for (std::size_t i = 0, n = a->count(); i < n; ++i) members.push_back(readA.member(a, rowsOf(a), i));
    for (std::size_t i = 0, n = b->count(); i < n; ++i) members.push_back(readB.member(b, rowsOf(b), i));
    setOutputStructure(structureOf(members));
    return true;
}

/*
 * Picks one member out of a structure and spreads it over four number outputs. The index is
 * checked against the member count, the member is read as a number or a point, and its fields go
 * to the outputs. Only the chosen member is read, so a badly shaped member elsewhere raises
 * nothing until its index is asked for.
 */
#include "MemberPlugIn.h"

#include "MemberReading.h"

using namespace quor::library;

Ref<NSDictionary> MemberPlugIn::attributes() {
    return patchAttributes("Member",
                           "Member\n"
                           "The member of Structure at Index, counted from 0.\n"
                           "A point member (a sequence of at least 3 numbers) gives its X, Y and Z, and Number\n"
                           "is its X; a number member gives Number, and X is that number, Y and Z 0.\n"
                           "An Index at or past the last member gives 0 on every output.\n"
                           "Members of another shape are refused, as the structure math patches refuse them.\n"
                           "Ports:\n"
                           "  Structure: number members, or point members.\n"
                           "  Index: the member's position, from 0 (default 0).\n"
                           "  X: the point's X, or the number.\n"
                           "  Y: the point's Y, or 0.\n"
                           "  Z: the point's Z, or 0.\n"
                           "  Number: the number, or the point's X.");
}

bool MemberPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    using QCPortTable::position;
    const NSArray* structure = structurePortValue(position(portTable, "inputStructure"));
    const std::uint64_t index = indexPortValue(position(portTable, "inputIndex"));
    // Starts as all zeros and stays so when the index is past the end, which is also how an empty
    // structure gives 0 everywhere.
    Member member;
    if (index < structure->count())
        member = MemberReader("Member", "Structure").member(structure, rowsOf(structure), index);
    setOutputNumber(position(portTable, "outputX"), member.x);
    setOutputNumber(position(portTable, "outputY"), member.y);
    setOutputNumber(position(portTable, "outputZ"), member.z);
    // Number repeats x: the point (3, 4, 5) gives Number 3, and the number 7 gives 7 on both X and
    // Number.
    setOutputNumber(position(portTable, "outputNumber"), member.x);
    return true;
}

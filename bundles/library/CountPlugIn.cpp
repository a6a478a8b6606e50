/*
 * Reads the structure input and writes its member count to the output, finding both ports by
 * looking up their keys in the class's port table.
 */
#include "CountPlugIn.h"

using namespace quor::library;

Ref<NSDictionary> CountPlugIn::attributes() {
    return patchAttributes("Count",
                           "Count\n"
                           "The number of members of a structure, whatever they hold.\n"
                           "Ports:\n"
                           "  Structure: any structure; none counts 0.\n"
                           "  Count: its member count, an index.");
}

bool CountPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    // Positions come from the keys, so reordering the table's rows breaks nothing here.
    const NSArray* structure = structurePortValue(QCPortTable::position(portTable, "inputStructure"));
    setOutputIndex(QCPortTable::position(portTable, "outputCount"), structure->count());
    return true;
}

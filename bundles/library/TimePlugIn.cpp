/*
 * Publishes a linear function of the time, worked out from the two input ports on each execution
 * with nothing carried over.
 */
#include "TimePlugIn.h"

using namespace quor::library;

Ref<NSDictionary> TimePlugIn::attributes() {
    return patchAttributes("Time",
                           "Time\n"
                           "The composition time, times a rate, plus an offset.\n"
                           "Time = t * Rate + Offset, in double arithmetic: one rounding for the product,\n"
                           "one for the sum.\n"
                           "Ports:\n"
                           "  Rate: how fast the value runs, in units per second (default 1; negative runs back).\n"
                           "  Offset: the value at time 0 (default 0).\n"
                           "  Time: the value.");
}

bool TimePlugIn::executeAtTimeWithArguments(QCPlugInContext*, double time, const NSDictionary*) {
    const double rate = numberPortValue(QCPortTable::position(portTable, "inputRate"));
    const double offset = numberPortValue(QCPortTable::position(portTable, "inputOffset"));
    // The product is rounded before the sum, as the description promises; a fused multiply-add
    // would round once and could change the last bit. Time 4, Rate -0.5 and Offset 10 give 8.
    setOutputNumber(QCPortTable::position(portTable, "outputTime"), time * rate + offset);
    return true;
}

/*
 * Publishes a random value that holds for a period and then jumps, computed afresh on each
 * execution from the four input ports and the time. No state is kept between executions, so times
 * may be asked for in any order.
 */
#include "RandomPlugIn.h"

#include "IntegerHash.h"

using namespace quor::library;

Ref<NSDictionary> RandomPlugIn::attributes() {
    return patchAttributes(
        "Random",
        "Random\n"
        "A random value from Minimum towards Maximum that changes every Period seconds.\n"
        "Value = Minimum + (Maximum - Minimum) * h, h in [0, 1): the library's hash of Seed and\n"
        "the step n = floor(t / Period), h = (SplitMix64 finalizer of Seed * 0x9E3779B97F4A7C15 + n) / 2^64,\n"
        "to 53 bits. A pure function of Seed and the time: the same in every run, process and machine.\n"
        "Ports:\n"
        "  Seed: which sequence of values (default 0).\n"
        "  Minimum: the lowest value (default 0).\n"
        "  Maximum: the value approached but not reached (default 1).\n"
        "  Period: seconds each value holds (default 1).\n"
        "  Value: the value at the time.");
}

bool RandomPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double time, const NSDictionary*) {
    using QCPortTable::position;
    // With Minimum 10, Maximum 20 and Period 2, time 5 falls in step floor(5 / 2) = 2; a hash
    // fraction of 0.25 there gives 10 + 10 * 0.25 = 12.5.
    const double value = randomValueAt(indexPortValue(position(portTable, "inputSeed")),
                                 numberPortValue(position(portTable, "inputMinimum")),
                                 numberPortValue(position(portTable, "inputMaximum")),
                                 numberPortValue(position(portTable, "inputPeriod")), time);
    setOutputNumber(position(portTable, "outputValue"), value);
    return true;
}

/*
 * Gathers the ports into a WaveInput and publishes the wave's value at the given time. The shape
 * formulas are in waveAt and shapeAt; this code only reads the ports, limits the shape and passes
 * them on. The input is built anew on each execution, so the value depends on the ports and the
 * time alone.
 */
#include "WavePlugIn.h"

#include <algorithm>

using namespace quor::library;

Ref<NSDictionary> WavePlugIn::attributes() {
    return patchAttributes(
        "Wave",
        "Wave\n"
        "A wave of the time: Value = Amplitude * w + Offset, w from -1 to 1.\n"
        "The place in the cycle: u = t / Period + Phase, p = u - floor(u), from 0 to 1.\n"
        "Sine: sin(2 pi p), by quarter turns, so that p = 0, 1/4, 1/2, 3/4 give exactly 0, 1, 0, -1.\n"
        "Triangle: 4p up to p = 1/4, then 2 - 4p up to 3/4, then 4p - 4.\n"
        "Square: 1 while p < Pulse width, then -1.\n"
        "Sawtooth: 2p - 1.\n"
        "Random: a smooth random wave; at the start of cycle n = floor(u) the level r(n) = 2 h - 1,\n"
        "h the library's hash of Seed and n in [0, 1); between r(n) and r(n + 1) it eases by\n"
        "s = p * p * (3 - 2p): r(n) + (r(n + 1) - r(n)) * s. The same Seed gives the same wave everywhere.\n"
        "Double arithmetic, one rounding per operation; sin is the C library's.\n"
        "Ports:\n"
        "  Shape: Sine, Triangle, Square, Sawtooth or Random (default Sine).\n"
        "  Period: the length of one cycle, in seconds (default 1).\n"
        "  Phase: where in the cycle time 0 falls, as a fraction of it (default 0).\n"
        "  Amplitude: half the swing from lowest to highest (default 1).\n"
        "  Offset: the middle of the swing (default 0).\n"
        "  Pulse width: the fraction of a cycle a square wave is high (default 0.5).\n"
        "  Seed: which random wave (default 0).\n"
        "  Value: the wave.");
}

bool WavePlugIn::executeAtTimeWithArguments(QCPlugInContext*, double time, const NSDictionary*) {
    using QCPortTable::position;
    WaveInput input;
    const std::uint64_t shape = indexPortValue(position(portTable, "inputShape"));
    // The cast needs a number that names a shape, so the index is held to the last label: 9
    // becomes 4, Random. This relies on the labels and WaveShape having the same order and length.
    input.shape = static_cast<WaveShape>(std::min<std::uint64_t>(shape, kWaveShapeLabels.size() - 1));
    input.period = numberPortValue(position(portTable, "inputPeriod"));
    input.phase = numberPortValue(position(portTable, "inputPhase"));
    input.amplitude = numberPortValue(position(portTable, "inputAmplitude"));
    input.offset = numberPortValue(position(portTable, "inputOffset"));
    input.width = numberPortValue(position(portTable, "inputPulseWidth"));
    input.seed = indexPortValue(position(portTable, "inputSeed"));
    // Period 2 and Phase 0.25 at time 3 give u = 1.75 and p = 0.75; the sine there is -1, so
    // Amplitude 2 and Offset 1 publish -1.
    setOutputNumber(position(portTable, "outputValue"), waveAt(input, time));
    return true;
}

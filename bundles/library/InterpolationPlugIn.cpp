/*
 * Computes one eased value between two inputs for a given time. Each evaluation reads its inputs
 * by key, turns time and duration into a progress p, bends p into an eased fraction e, and blends
 * start and end by e before writing the output. Nothing is kept between evaluations, so frames
 * need no particular order.
 */
#include "InterpolationPlugIn.h"

#include <algorithm>

using namespace quor::library;

Ref<NSDictionary> InterpolationPlugIn::attributes() {
    return patchAttributes(
        "Interpolation",
        "Interpolation\n"
        "A value from Start to End over Duration seconds, along an easing curve.\n"
        "Progress p: Once, t / Duration held within 0 and 1; Loop, the fraction of t / Duration\n"
        "(0 again at each whole Duration); Mirrored loop, there and back: w = 2 * fraction(t / Duration / 2),\n"
        "p = w up to 1, then 2 - w.\n"
        "Value = Start * (1 - e) + End * e, e the easing of p; exactly Start at p = 0 and End at p = 1.\n"
        "Easings (in, out = 1 - in(1 - p), in-out = in(2p) / 2, then (1 + out(2p - 1)) / 2):\n"
        "Linear p; Quadratic p^2; Cubic p^3; Sine 1 - cos(p pi / 2); Exponential 2^(10p - 10);\n"
        "Back p^2 (2.70158 p - 1.70158); Elastic -2^(10p - 10) sin((10p - 10.75) 2 pi / 3);\n"
        "Bounce out: 7.5625 p^2 below 1/2.75, then three smaller parabolas reaching 0.75, 0.9375\n"
        "and 0.984375 (at 1.5, 2.25 and 2.625 over 2.75).\n"
        "Double arithmetic, one rounding per operation; exp2, sin and cos are the C library's.\n"
        "Ports:\n"
        "  Start: the value at the start (default 0).\n"
        "  End: the value at the end (default 1).\n"
        "  Duration: seconds from start to end (default 1).\n"
        "  Easing: the curve, Linear or a family in, out or in-out (default Linear).\n"
        "  Repeat: Once, Loop or Mirrored loop (default Once).\n"
        "  Value: the value at the time.");
}

bool InterpolationPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double time, const NSDictionary*) {
    using QCPortTable::position;
    const double start = numberPortValue(position(portTable, "inputStart"));
    const double end = numberPortValue(position(portTable, "inputEnd"));
    const double duration = numberPortValue(position(portTable, "inputDuration"));
    const std::uint64_t easing = indexPortValue(position(portTable, "inputEasing"));
    const std::uint64_t repeat = indexPortValue(position(portTable, "inputRepeat"));
    // A repeat position past the end of the menu is held at the last entry, so the cast to Repeat
    // stays within the labelled modes.
    const double p = progressAt(static_cast<Repeat>(std::min<std::uint64_t>(repeat, kRepeatLabels.size() - 1)), time,
                                duration);
    // The clamp is done while the position is still 64 bits wide: narrowed first, 4294967296 would
    // become 0 and pick the first easing.
    const double e = ease(static_cast<std::uint32_t>(std::min<std::uint64_t>(easing, kEasingLabels.size() - 1)), p);
    // With Start 10, End 20, Duration 2, a quadratic ease in and time 1, p is 0.5, e is 0.25 and
    // the output is 7.5 + 5 = 12.5.
    setOutputNumber(position(portTable, "outputValue"), interpolate(start, end, e));
    return true;
}

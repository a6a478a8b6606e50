/*
 * Steps one evaluator of its own through the loop in ascending time and collects the numbers each
 * port yields; the result lines up with ports by index, whatever was sampled.
 */
#include "studio/server/ScalarCurves.h"

#include <exception>
#include <string>

#include "host/core/Evaluator.h"
#include "platform/NSNumber.h"

namespace quor {

std::vector<FrameFacts::Curve> scalarCurves(const Composition& composition, const std::vector<CompositionPort>& ports,
                                            double loopStart, double loopEnd) {
    std::vector<FrameFacts::Curve> curves(ports.size());
    bool any = false;
    for (const CompositionPort& out : ports) any = any || out.port->isScalarOutput();
    // Written as a negated comparison so that a NaN bound is turned away along with an empty loop.
    if (!any || !(loopEnd > loopStart)) return curves;
    try {
        std::vector<std::string> warnings;
        Evaluator evaluator(composition, warnings);
        for (std::size_t k = 0; k < kCurveSamples; ++k) {
            // Both ends are sampled: over 0 to 12 s, k = 0 gives 0, k = 60 gives 6 and k = 120
            // gives 12.
            const double time = loopStart + (loopEnd - loopStart) * static_cast<double>(k) /
                                                static_cast<double>(kCurveSamples - 1);
            evaluator.evaluate(time);
            for (std::size_t i = 0; i < ports.size(); ++i) {
                const auto* n = as<NSNumber>(evaluator.instance(ports[i].patch).output(*ports[i].port));
                // A port without a number at this time gets no sample, so each curve keeps its own
                // times.
                if (n == nullptr) continue;
                curves[i].times.push_back(time);
                curves[i].values.push_back(n->doubleValue());
            }
        }
    } catch (const std::exception&) {
        // The frame itself reports the failure; the curve is left out.
        return std::vector<FrameFacts::Curve>(ports.size());
    }
    return curves;
}

}  // namespace quor

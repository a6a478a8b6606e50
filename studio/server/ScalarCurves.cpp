#include "studio/server/ScalarCurves.h"

#include <exception>
#include <string>

#include "host/core/Evaluator.h"
#include "platform/NSNumber.h"

namespace quor {

std::vector<FrameFacts::Curve> scalarCurves(const Composition& composition, double loopStart, double loopEnd) {
    std::vector<FrameFacts::Curve> curves(composition.outputs.size());
    bool any = false;
    for (const CompositionPort& out : composition.outputs) any = any || out.port->isScalarOutput();
    if (!any || !(loopEnd > loopStart)) return curves;
    try {
        std::vector<std::string> warnings;
        Evaluator evaluator(composition, warnings);
        for (std::size_t k = 0; k < kCurveSamples; ++k) {
            const double time = loopStart + (loopEnd - loopStart) * static_cast<double>(k) /
                                                static_cast<double>(kCurveSamples - 1);
            evaluator.evaluate(time);
            const auto outputs = evaluator.outputs();
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                const auto* n = as<NSNumber>(outputs[i].value);
                if (n == nullptr) continue;
                curves[i].times.push_back(time);
                curves[i].values.push_back(n->doubleValue());
            }
        }
    } catch (const std::exception&) {
        // The frame itself reports the failure; the curve is left out.
        return std::vector<FrameFacts::Curve>(composition.outputs.size());
    }
    return curves;
}

}  // namespace quor

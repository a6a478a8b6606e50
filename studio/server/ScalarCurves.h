// The number and index outputs among ports of a composition (its published
// outputs and the pages' previews) over a loop range, for the studio viewer's curve: each evaluated by its own evaluator (so the
// studio's frames are untouched) at up to kSamples times spread evenly from
// the loop's start to its end.
#pragma once

#include <vector>

#include "host/core/Composition.h"
#include "studio/server/FrameMessage.h"

namespace quor {

inline constexpr std::size_t kCurveSamples = 121;

// One curve per port, empty for structure outputs, and all empty when none
// is a scalar output or an evaluation fails.
std::vector<FrameFacts::Curve> scalarCurves(const Composition& composition, const std::vector<CompositionPort>& ports,
                                            double loopStart, double loopEnd);

}  // namespace quor

// Seamless loops of period T. The output at time t is the crossfade of the
// outputs at u = t mod T and at u - T, with weight u / T toward the second:
// at u = 0 it is the output at 0, and as u nears T it nears the output at 0
// again, so the motion runs on through the seam. The crossfade is the
// structure math patches' own lerp (the 3-D patch for point members, the 1-D
// patch for numbers), one instance per output, fed as a composition would
// feed it. Frames at t and t + T are the same bit for bit.
#pragma once

#include <memory>
#include <vector>

#include "host/core/PatchInstance.h"
#include "host/core/PatchRegistry.h"
#include "platform/NSDictionary.h"

namespace quor::tool {

class SeamlessLoop {
public:
    // Raises UsageError for a period that is not finite and positive, or when
    // the structure math bundle is not loaded.
    SeamlessLoop(const PatchRegistry& registry, double period);
    SeamlessLoop(const SeamlessLoop&) = delete;
    SeamlessLoop& operator=(const SeamlessLoop&) = delete;

    double period() const noexcept { return period_; }

    struct Times {
        double now = 0;     // u = t mod T, in [0, T)
        double before = 0;  // u - T
        double weight = 0;  // u / T
    };
    Times timesFor(double t) const noexcept;

    // Output number `output` at the times: the lerp of the structures at now
    // and at before. A number output is lerped as a structure of one number
    // member; an index output too, then rounded as a wire rounds a number
    // into an index. The result stays valid until the next blend of that
    // output. Raises EvaluationError naming the output when the lerp fails.
    const NSObject* blend(std::size_t output, const NSObject* now, const NSObject* before, const Times& times,
                          const std::string& name);

private:
    const PatchClass* points_;
    const PatchClass* numbers_;
    double period_;
    std::vector<std::unique_ptr<PatchInstance>> lerps_;  // per output, made when first needed
    std::vector<Ref<NSObject>> scalars_;                 // per scalar output, its last blend
};

}  // namespace quor::tool

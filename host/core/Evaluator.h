// Runs a composition frame by frame.
//
// Construction makes one instance per patch and sets its constants (clamped
// to the published limits, with warnings). Before the first frame every
// patch is started and enabled, once. Each frame executes every patch at most
// once, in wire order, after carrying each upstream output to the inputs it
// feeds. A patch whose time mode is none and whose inputs have not changed
// since its last execution keeps its output and is not executed. Frames run
// one patch at a time on the calling thread, so two noise patches never run
// at once. Destruction disables, stops and releases the instances.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/PatchInstance.h"

namespace quor {

class Evaluator {
public:
    Evaluator(const Composition& composition, std::vector<std::string>& warnings);

    // Evaluates one frame at time. A patch that fails raises EvaluationError
    // naming it; outputs published before stay as they were.
    void evaluate(double time);

    struct Output {
        const std::string& name;    // "mix.Result"
        const NSDictionary* value;  // nullptr before the patch published anything
    };
    std::vector<Output> outputs() const;

    const PatchInstance& instance(std::size_t patch) const { return *instances_.at(patch); }
    // For setting an input before the first frame, beyond what constants hold.
    PatchInstance& instance(std::size_t patch) { return *instances_.at(patch); }
    std::uint64_t frames() const noexcept { return frames_; }

private:
    struct Feed {
        std::size_t wire;
        std::uint64_t carriedVersion = 0;  // upstream output version carried last time
        bool carried = false;
    };

    const Composition& composition_;
    std::vector<std::unique_ptr<PatchInstance>> instances_;
    std::vector<std::vector<Feed>> feeds_;  // per patch, the wires into it
    std::vector<bool> executedOnce_;
    std::uint64_t frames_ = 0;
};

}  // namespace quor

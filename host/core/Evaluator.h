// Runs a composition frame by frame.
//
// Construction makes one instance per patch and sets its constants (clamped
// to the published limits, with warnings). Before the first frame every
// patch is started and enabled, once. Each frame executes every patch at most
// once, in wire order, after carrying each upstream output to the inputs it
// feeds (by the rule of WireConversion.h). A patch whose time mode is none and whose inputs have not changed
// since its last execution keeps its output and is not executed. Frames run
// one patch at a time on the calling thread, so two noise patches never run
// at once. Destruction disables, stops and releases the instances.
#pragma once

#include <memory>
#include <optional>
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
        const std::string& name;  // "mix.Result"
        // A structure output's NSDictionary, nullptr before the patch published
        // one; an index or number output's NSNumber.
        const NSObject* value;
    };
    std::vector<Output> outputs() const;

    // The warnings of scalars that had to change on their wires (held to a
    // limit, or replaced by the default), as they hold after the last frame:
    // one per wire at most, in wire order.
    struct WireWarning {
        std::size_t wire;  // index into Composition::wires
        const std::string& text;
    };
    std::vector<WireWarning> wireWarnings() const;

    const PatchInstance& instance(std::size_t patch) const { return *instances_.at(patch); }
    // For setting an input before the first frame, beyond what constants hold.
    PatchInstance& instance(std::size_t patch) { return *instances_.at(patch); }
    std::uint64_t frames() const noexcept { return frames_; }

private:
    struct Feed {
        std::size_t wire;
        std::uint64_t carriedVersion = 0;  // upstream output version carried last time
        bool carried = false;
        std::optional<std::string> warning;  // from the last carry
    };

    const Composition& composition_;
    std::vector<std::unique_ptr<PatchInstance>> instances_;
    std::vector<std::vector<Feed>> feeds_;  // per patch, the wires into it
    std::vector<bool> executedOnce_;
    std::uint64_t frames_ = 0;
};

}  // namespace quor

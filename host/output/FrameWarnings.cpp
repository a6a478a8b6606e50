/*
 * Runs three checks on a frame that has already been evaluated and joins their texts in a fixed
 * order, keeping no state between calls.
 */
#include "host/output/FrameWarnings.h"

#include <optional>

#include "host/core/MemberCounts.h"
#include "host/output/NonFiniteMembers.h"

namespace quor {

std::vector<std::string> frameWarnings(const Evaluator& evaluator, std::size_t patches, double time) {
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < patches; ++i)
        if (std::optional<std::string> w = unequalMemberCounts(evaluator.instance(i)))
            warnings.push_back(std::move(*w));
    for (const Evaluator::WireWarning& w : evaluator.wireWarnings()) warnings.push_back(w.text);
    // A new counter for this one frame: an output added once gets the single-frame wording, so the
    // frame number 0 passed below is not shown.
    NonFiniteMembers check;
    for (const Evaluator::Output& out : evaluator.outputs()) check.add(0, time, out.name, out.value);
    for (std::string& w : check.warnings()) warnings.push_back(std::move(w));
    return warnings;
}

std::vector<std::string> frameWarnings(const PatchInstance& instance, double time) {
    std::vector<std::string> warnings;
    // One patch alone has no wires to report on, so only two of the checks apply.
    if (std::optional<std::string> w = unequalMemberCounts(instance)) warnings.push_back(std::move(*w));
    NonFiniteMembers check;
    check.add(0, time, instance.name(), instance.output());
    for (std::string& w : check.warnings()) warnings.push_back(std::move(w));
    return warnings;
}

}  // namespace quor

/*
 * Words a warning when two structure inputs of a patch hold different numbers of members.
 * unequalMemberCounts judges one instance as it stands; check applies it to the evaluator's
 * instances after a frame and remembers by index which were reported, so an index must mean the
 * same patch from call to call.
 */
#include "host/core/MemberCounts.h"

#include "platform/NSArray.h"

namespace quor {

std::optional<std::string> unequalMemberCounts(const PatchInstance& instance) {
    const PortInfo* first = nullptr;
    std::size_t firstCount = 0;
    for (const PortInfo& port : instance.patchClass().ports) {
        if (port.kind != QCPortKind::StructureIn) continue;
        const auto* array = dynamic_cast<const NSArray*>(instance.value(port).object.get());
        if (array == nullptr) continue;
        const std::size_t count = array->count();
        if (first == nullptr) {
            first = &port;
            firstCount = count;
            continue;
        }
        // Each later count is compared with the first one found: counts of 3, 3 and 2 name the
        // first and third ports.
        if (count == firstCount) continue;
        auto members = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " member" : " members"); };
        return instance.name() + ": " + first->displayName + " has " + members(firstCount) + " and " +
               port.displayName + " has " + members(count) +
               "; the patch combines members pair by pair only when the counts match";
    }
    return std::nullopt;
}

std::vector<std::string> UnequalMemberCounts::check(const Evaluator& evaluator, std::size_t patches) {
    // Resizing keeps the flags already set; only added patches start as not warned.
    warned_.resize(patches, false);
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < patches; ++i) {
        if (warned_[i]) continue;
        if (std::optional<std::string> w = unequalMemberCounts(evaluator.instance(i))) {
            warned_[i] = true;
            warnings.push_back(std::move(*w));
        }
    }
    return warnings;
}

}  // namespace quor

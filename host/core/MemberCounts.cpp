/*
 * Compares the member counts of a patch's structure inputs and words a warning at the first
 * mismatch. UnequalMemberCounts::check runs this over the evaluator's instances after a frame and
 * keeps a flag per patch index between calls, so one object has to serve the whole run.
 */
#include "host/core/MemberCounts.h"

#include "platform/NSArray.h"

namespace quor {

namespace {

// The structure math patches, which combine the members of their inputs pair
// by pair. Patches that read their inputs otherwise (the library's Join, a
// third-party patch) give no such warning.
bool combinesPairByPair(const PatchClass& patchClass) {
    return patchClass.bundleName == "_Quor_MATHStructure";
}

}  // namespace

std::optional<std::string> unequalMemberCounts(const PatchInstance& instance) {
    if (!combinesPairByPair(instance.patchClass())) return std::nullopt;
    const PortInfo* first = nullptr;
    std::size_t firstCount = 0;
    for (const PortInfo& port : instance.patchClass().ports) {
        if (port.kind != QCPortKind::StructureIn) continue;
        // An empty input or an object that is not an NSArray casts to null and is skipped.
        const auto* array = dynamic_cast<const NSArray*>(instance.value(port).object.get());
        if (array == nullptr) continue;
        const std::size_t count = array->count();
        if (first == nullptr) {
            first = &port;
            firstCount = count;
            continue;
        }
        // Each count is compared with the first one found: counts 3, 3 and 2 name the first and
        // third ports.
        if (count == firstCount) continue;
        auto members = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " member" : " members"); };
        return instance.name() + ": " + first->displayName + " has " + members(firstCount) + " and " +
               port.displayName + " has " + members(count) +
               "; the patch combines members pair by pair only when the counts match";
    }
    return std::nullopt;
}

std::vector<std::string> UnequalMemberCounts::check(const Evaluator& evaluator, std::size_t patches) {
    // Growing keeps the flags already set.
    warned_.resize(patches, false);
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < patches; ++i) {
        if (warned_[i]) continue;
        if (std::optional<std::string> w = unequalMemberCounts(evaluator.instance(i))) {
            // Set only on a warning, so a patch whose counts still match is checked again next
            // frame.
            warned_[i] = true;
            warnings.push_back(std::move(*w));
        }
    }
    return warnings;
}

}  // namespace quor

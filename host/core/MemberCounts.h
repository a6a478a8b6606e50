// The warning about a patch whose structure inputs hold different numbers
// of members. The structure math patches combine members pair by pair; with
// unequal counts each gives its own defined result (the 1-D patch returns A
// unchanged, the 3-D patch an empty structure), which is rarely what was
// meant, so the host says so, naming both counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/core/Evaluator.h"
#include "host/core/PatchInstance.h"

namespace quor {

// "a: Structure_A has 3 members and Structure_B has 2; ..." when the
// instance is a structure math patch and two of its structure inputs that hold a value differ in count; nullopt
// otherwise.
std::optional<std::string> unequalMemberCounts(const PatchInstance& instance);

// The same over a composition's frames, once per patch.
class UnequalMemberCounts {
public:
    // The warnings of patches whose counts differ for the first time in
    // the frame the evaluator just ran.
    std::vector<std::string> check(const Evaluator& evaluator, std::size_t patches);

private:
    std::vector<bool> warned_;
};

}  // namespace quor

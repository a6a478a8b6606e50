// The warnings about one evaluated frame, in the words and order
// `quor run FILE --time T` and `quor eval` give them: first each patch whose
// structure inputs differ in member count, then each wire whose number or
// index had to change on its way (WireConversion.h), then each output that
// holds NaN or an infinity. The faces that show single frames (the studio, the
// embedding module) take them from here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/core/Evaluator.h"
#include "host/core/PatchInstance.h"

namespace quor {

// After evaluator.evaluate(time) on a composition of `patches` patches.
std::vector<std::string> frameWarnings(const Evaluator& evaluator, std::size_t patches, double time);

// After instance.execute(time); the output is named after the instance, as eval names it.
std::vector<std::string> frameWarnings(const PatchInstance& instance, double time);

}  // namespace quor

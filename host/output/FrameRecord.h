// A frame's published outputs as one JSON record, the way `quor run --format
// json` writes it and every other face (the studio, the embedding API) must
// give it byte for byte: {"time": T, "OUTPUT": structure, ...}.
#pragma once

#include <string>
#include <vector>

#include "host/core/Evaluator.h"

namespace quor {

// pretty: one output a line, each structure broken over lines, as for a
// single time; otherwise the whole record on one line, as in JSON Lines.
// Ends with a line break. An output that published nothing is written null.
std::string jsonFrameRecord(double time, const std::vector<Evaluator::Output>& outputs, bool pretty);

}  // namespace quor

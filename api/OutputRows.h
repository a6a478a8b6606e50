// An output structure read as rows of doubles, without a copy: member i is
// the width doubles at values + i * width, in the order the JSON writer
// lists the members and their numbers.
//
// Lifetime: the numbers stay valid while owner is held; owner never changes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/NSObject.h"

namespace quor::api {

struct OutputRows {
    std::size_t count = 0;
    std::size_t width = 0;
    const double* values = nullptr;
    Ref<NSObject> owner;
};

// The rows of structure when its members are all numbers, or all points of
// numbers under the same keys, in the JSON writer's order (of members and of
// each point's numbers), however the structure was made: its own rows are
// read in place, members stored one by one are copied into rows. nullopt for
// any other structure (read it as JSON instead), with the reason in whyNot:
// "the output is not rows of numbers: member "3" is a point, the first a
// number; read it as JSON".
std::optional<OutputRows> outputRows(const NSObject* structure, std::string* whyNot = nullptr);

// The same for a structure input (an NSArray, as the host converts inputs):
// its own rows, or members that are all numbers, or all arrays of the same
// number of numbers (points, as a converted {X, Y, Z} reads).
std::optional<OutputRows> inputRows(const NSObject* structure, std::string* whyNot = nullptr);

}  // namespace quor::api

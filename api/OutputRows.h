// An output structure read as rows of doubles, without a copy: member i is
// the width doubles at values + i * width, in the order the JSON writer
// lists the members and their numbers.
//
// Lifetime: the numbers stay valid while owner is held; owner never changes.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/NSObject.h"

namespace quor::api {

struct OutputRows {
    std::size_t count = 0;
    std::size_t width = 0;
    const double* values = nullptr;
    Ref<NSObject> owner;
};

// The rows of structure when its members are numbers, or points of numbers
// under the same keys, that read in the JSON writer's order; nullopt for any
// other structure (read it as JSON instead).
std::optional<OutputRows> outputRows(const NSObject* structure);

}  // namespace quor::api

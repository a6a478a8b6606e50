// What the library's patches share: their attributes dictionary (display
// name and description) and the ranges their ports use. Each patch is a pure
// function of its inputs and the time: a class keeps nothing between
// evaluations, so any frame can be evaluated alone, in any order.
#pragma once

#include "platform/NSDictionary.h"
#include "plugin/PortTable.h"
#include "plugin/QCPlugIn.h"

namespace quor::library {

// A new attributes dictionary of a patch: its display name and description.
Ref<NSDictionary> patchAttributes(const char* name, const char* description);

// Limits of the ports: values and positions, scale factors and rates,
// periods and durations in seconds, angles in degrees, seeds and indices.
inline constexpr double kValueLimit = 1e15;
inline constexpr double kFactorLimit = 1e6;
inline constexpr double kShortestPeriod = 0.001;
inline constexpr double kLongestPeriod = 1e6;
inline constexpr double kAngleLimit = 1e6;
inline constexpr double kIndexLimit = 4294967295.0;
// Outputs whose values follow their inputs anywhere in double range, and
// counts, which stay exact as doubles.
inline constexpr double kAnyNumber = 1.7976931348623157e308;
inline constexpr double kCountLimit = 9007199254740992.0;

}  // namespace quor::library

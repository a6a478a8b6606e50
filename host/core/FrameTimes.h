// The times a run evaluates: one time, or frames k / fps for k = 0, 1, ...
// while k / fps < duration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/core/PatchClass.h"

namespace quor {

inline constexpr std::size_t kMaxFrames = 1000000;

// Raises UsageError for a time given together with a duration, a duration
// without fps (or the reverse), values that are not finite and positive, or
// more than kMaxFrames frames.
std::vector<double> frameTimes(std::optional<double> time, std::optional<double> duration, std::optional<double> fps);

// The largest time, either side of 0, at which a patch that keeps time in
// single precision (the noise patch does) still moves smoothly: 2^24 s,
// about 194 days. Beyond it such a patch moves in steps of a second or more,
// from about 1e10 s it stands still, and beyond 3.4e38 s it gives NaN.
inline constexpr double kMaxMovingTime = 16777216.0;

// The warning, giving the limit, when one of the classes follows time
// (time mode TimeBase) and would be evaluated at a time beyond
// kMaxMovingTime; nullopt otherwise. `largest` is the largest time in
// magnitude a run evaluates; `what` names it as given ("--time 1e+10").
std::optional<std::string> movingTimeWarning(double largest, const std::vector<const PatchClass*>& classes,
                                             const std::string& what);

}  // namespace quor

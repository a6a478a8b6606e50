// The times a run evaluates: one time, or frames k / fps for k = 0, 1, ...
// while k / fps < duration.
#pragma once

#include <optional>
#include <vector>

namespace quor {

inline constexpr std::size_t kMaxFrames = 1000000;

// Raises UsageError for a time given together with a duration, a duration
// without fps (or the reverse), values that are not finite and positive, or
// more than kMaxFrames frames.
std::vector<double> frameTimes(std::optional<double> time, std::optional<double> duration, std::optional<double> fps);

}  // namespace quor

/*
 * Works out the times a run evaluates from the command-line options, and warns when a time is too
 * large for patches that follow the clock.
 */
#include "host/core/FrameTimes.h"

#include <cmath>
#include <string>

#include "host/core/HostError.h"
#include "platform/ShortestText.h"

namespace quor {

std::vector<double> frameTimes(std::optional<double> time, std::optional<double> duration, std::optional<double> fps) {
    if (time && (duration || fps)) throw UsageError("--time cannot be combined with --duration and --fps");
    if (duration.has_value() != fps.has_value()) throw UsageError("--duration and --fps go together");
    if (!duration) {
        const double t = time.value_or(0.0);
        if (!std::isfinite(t)) throw UsageError("--time must be a finite number");
        return {t};
    }
    if (!std::isfinite(*duration) || *duration <= 0)
        throw UsageError("--duration must be a positive finite number of seconds, not " + shortestText(*duration));
    if (!std::isfinite(*fps) || *fps <= 0)
        throw UsageError("--fps must be a positive finite number of frames per second, not " + shortestText(*fps));
    // Rounds up so that a started frame counts: 1 s at 2.5 fps gives 3 frames, at 0, 0.4 and 0.8.
    // The small subtraction absorbs rounding: 0.07 * 100 comes out just above 7 and would
    // otherwise give 8.
    const double count = std::ceil(*duration * *fps - 1e-9);
    // Compared as doubles, since the product may be infinite and must not reach the integer cast.
    if (count > static_cast<double>(kMaxFrames))
        throw UsageError("--duration " + shortestText(*duration) + " at --fps " + shortestText(*fps) +
                         " is more than " + std::to_string(kMaxFrames) + " frames");
    std::vector<double> times;
    // A duration tiny enough to round to 0 frames still gives one, at time 0.
    const auto n = static_cast<std::size_t>(std::max(1.0, count));
    times.reserve(n);
    // Dividing each time keeps rounding errors from adding up.
    for (std::size_t k = 0; k < n; ++k) times.push_back(static_cast<double>(k) / *fps);
    return times;
}

std::optional<std::string> movingTimeWarning(double largest, const std::vector<const PatchClass*>& classes,
                                             const std::string& what) {
    // Exactly 2^24 gives no warning, and neither does NaN, which fails the comparison.
    if (!(std::fabs(largest) > kMaxMovingTime)) return std::nullopt;
    for (const PatchClass* c : classes) {
        if (c->timeMode != QCPlugInTimeMode::TimeBase) continue;
        return what + " evaluates " + c->displayName + " at " + shortestText(largest) +
               " s, beyond 16777216 s (2^24) either side of 0: a patch that keeps time in single precision moves "
               "in steps of a second or more there, stands still from about 1e10 s and gives NaN beyond 3.4e38 s";
    }
    return std::nullopt;
}

}  // namespace quor

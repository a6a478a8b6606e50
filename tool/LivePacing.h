// Frames paced on the wall clock, for live output: frame k of a run at fps
// is due k / fps seconds after the first one shown. A frame is skipped, not
// queued, when the next frame is already due as its turn comes, so a slow
// frame never makes the output fall behind the clock. An endless run stops
// at SIGINT or SIGTERM after the frame being shown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace quor::tool {

struct LiveSummary {
    std::uint64_t shown = 0, skipped = 0, undelivered = 0;
    bool interrupted = false;
};

// Shows frames first, first + 1, ... up to last (or without end, until a
// signal). show(frame, due) answers false when the frame did not reach its
// receiver whole.
LiveSummary paceFrames(double fps, std::size_t first, std::optional<std::size_t> last,
                       const std::function<bool(std::size_t frame, std::chrono::system_clock::time_point due)>& show);

}  // namespace quor::tool

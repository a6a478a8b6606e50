// Frames paced on the wall clock, for live output: frame k of a run at fps
// is due k / fps seconds after the first one shown. A frame is skipped, not
// queued, when the next frame is already due as its turn comes, so a slow
// frame never makes the output fall behind the clock. SIGINT and SIGTERM
// stop a run, with or without an end, after the frame being shown; waits
// between frames last a few tens of milliseconds at most before they look.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace quor::tool {

// What became of a frame that was shown.
enum class LiveFrame {
    Shown,     // written, or every piece sent
    NotWhole,  // a piece could not be sent
    NotTaken,  // the receiver had not taken the frame before, so this one was left out
};

struct LiveSummary {
    std::uint64_t shown = 0, skipped = 0, notWhole = 0, notTaken = 0;
    int signal = 0;  // SIGINT or SIGTERM when one ended the run, else 0
};

// A frame's turn: its number, the wall-clock time it is due, and the
// steady-clock time the next frame is due.
struct LiveSlot {
    std::size_t frame = 0;
    std::chrono::system_clock::time_point due;
    std::chrono::steady_clock::time_point next;
};

// Shows frames first, first + 1, ... up to last (or without end, until a
// signal). The handlers of SIGINT and SIGTERM that were there before come
// back when it returns.
LiveSummary paceFrames(double fps, std::size_t first, std::optional<std::size_t> last,
                       const std::function<LiveFrame(const LiveSlot&)>& show);

// True once SIGINT or SIGTERM arrived during paceFrames: long waits inside
// show() ask it and stop early.
bool liveStopRequested() noexcept;

}  // namespace quor::tool

/*
 * Calls a function once per frame when the frame's time comes, and counts what became of each. A
 * signal handler stores the signal's number in a static flag, which the frame loop, the sliced
 * sleep and liveStopRequested() poll. The flag and the handlers belong to the whole process, so
 * two runs must not overlap.
 */
#include "tool/LivePacing.h"

#include <csignal>
#include <thread>

namespace quor::tool {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void requestStop(int signal) { stopSignal = signal; }

// SIGINT and SIGTERM end a run between frames; the handlers that were there
// before come back afterwards.
class StopOnSignal {
public:
    StopOnSignal() {
        // Cleared before the handlers go in: a signal left from an earlier run does not end this
        // one, and one that arrives right after installation is not wiped out.
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopOnSignal() {
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    struct sigaction oldInt_ {
    }, oldTerm_{};
};

// Sleeps until `until` in slices short enough to notice a stop soon.
void sleepUntil(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono_literals;
    while (stopSignal == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, 50ms));
    }
}

}  // namespace

bool liveStopRequested() noexcept { return stopSignal != 0; }

LiveSummary paceFrames(double fps, std::size_t first, std::optional<std::size_t> last,
                       const std::function<LiveFrame(const LiveSlot&)>& show) {
    using Clock = std::chrono::steady_clock;
    StopOnSignal stop;
    const Clock::time_point start = Clock::now();
    const std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now();
    // Computed from the frame number and not summed up, so rounding does not build up. With first
    // 10 and 25 fps, frame 15 is due after 5 / 25 = 0.2 s.
    auto offset = [&](std::size_t k) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(k - first) / fps));
    };
    LiveSummary summary;
    for (std::size_t k = first; (!last || k <= *last) && stopSignal == 0; ++k) {
        // At 10 fps, if frame 0 takes 0.25 s, frame 1 is skipped because frame 2 was due at 0.2 s;
        // frame 2 is shown at once, 0.05 s late.
        if (Clock::now() >= start + offset(k + 1)) {
            ++summary.skipped;
            continue;
        }
        sleepUntil(start + offset(k));
        // A stop during the wait leaves this frame unshown and uncounted.
        if (stopSignal != 0) break;
        const auto due = wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset(k));
        switch (show(LiveSlot{k, due, start + offset(k + 1)})) {
            case LiveFrame::Shown:
                ++summary.shown;
                break;
            case LiveFrame::NotWhole:
                ++summary.shown;
                ++summary.notWhole;
                break;
            case LiveFrame::NotTaken:
                ++summary.notTaken;
                break;
        }
    }
    summary.signal = stopSignal;
    return summary;
}

}  // namespace quor::tool

#include "tool/LivePacing.h"

#include <csignal>
#include <thread>

namespace quor::tool {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) { stopRequested = 1; }

// SIGINT and SIGTERM end an endless run between frames; the handlers that
// were there before come back afterwards.
class StopOnSignal {
public:
    StopOnSignal() {
        stopRequested = 0;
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

}  // namespace

LiveSummary paceFrames(double fps, std::size_t first, std::optional<std::size_t> last,
                       const std::function<bool(std::size_t frame, std::chrono::system_clock::time_point due)>& show) {
    using Clock = std::chrono::steady_clock;
    std::optional<StopOnSignal> stop;
    if (!last) stop.emplace();
    const Clock::time_point start = Clock::now();
    const std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::now();
    auto offset = [&](std::size_t k) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(k - first) / fps));
    };
    LiveSummary summary;
    for (std::size_t k = first; !last || k <= *last; ++k) {
        if (stopRequested) {
            summary.interrupted = true;
            break;
        }
        if (Clock::now() >= start + offset(k + 1)) {
            ++summary.skipped;
            continue;
        }
        std::this_thread::sleep_until(start + offset(k));
        const auto due = wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset(k));
        if (!show(k, due)) ++summary.undelivered;
        ++summary.shown;
    }
    if (stopRequested) summary.interrupted = true;
    return summary;
}

}  // namespace quor::tool

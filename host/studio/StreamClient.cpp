/*
 * Hands messages from the offering threads to one sender thread through two single-message slots
 * guarded by mutex_. Offers overwrite a slot and wake run(), which empties the slots under the
 * lock but writes with it released, so an offer never waits for a write. After a failed write
 * run() only waits for the destructor's stop_.
 */
#include "host/studio/StreamClient.h"

namespace quor {

StreamClient::StreamClient(Writer writer) : writer_(std::move(writer)) {
    thread_ = std::thread([this] { run(); });
}

// Pending messages are dropped, but a write already under way is waited for.
StreamClient::~StreamClient() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StreamClient::offerFrame(std::shared_ptr<const std::string> frame) {
    {
        std::lock_guard lock(mutex_);
        if (frame_) ++skipped_;
        frame_ = std::move(frame);
    }
    wake_.notify_all();
}

void StreamClient::offerState(std::shared_ptr<const std::string> state) {
    {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
    wake_.notify_all();
}

void StreamClient::acknowledge() {
    {
        std::lock_guard lock(mutex_);
        // The first call only turns pacing on, since frames sent before it were not counted.
        if (paced_ && unacknowledged_ > 0) --unacknowledged_;
        paced_ = true;
    }
    wake_.notify_all();
}

std::uint64_t StreamClient::skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

void StreamClient::run() {
    for (;;) {
        std::shared_ptr<const std::string> frame, state;
        {
            std::unique_lock lock(mutex_);
            // With two frames unacknowledged a third stays replaceable in its slot, while state
            // still goes out.
            auto frameDue = [this] { return frame_ && (!paced_ || unacknowledged_ < kWindow); };
            wake_.wait(lock, [&] { return stop_ || state_ || frameDue(); });
            if (stop_) return;
            state = std::move(state_);
            state_.reset();
            if (frameDue()) {
                frame = std::move(frame_);
                frame_.reset();
                if (paced_) ++unacknowledged_;
            }
        }
        if (state && !writer_(false, *state)) break;
        if (frame && !writer_(true, *frame)) break;
    }
    // The connection is gone: wait to be destroyed.
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stop_; });
}

}  // namespace quor

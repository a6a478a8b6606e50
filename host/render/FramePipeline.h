// Work on frames spread over threads, with the results taken back in order.
//
// The calling thread submits one piece of work per frame, in frame order;
// worker threads run them, and every result is handed to `deliver` on the
// calling thread in the order the work was submitted. Work must only touch
// plain data it owns: objects of the platform belong to the thread that made
// them. At most two pieces per worker are waiting or running, so memory stays
// flat in the number of frames. With one job no thread is started and each
// piece runs inside submit(). An exception raised by a piece of work comes
// out of submit() or finish() when its turn to be delivered comes.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/output/AvailableCores.h"

namespace quor {

template <class Result>
class FramePipeline {
public:
    using Work = std::function<Result()>;
    using Deliver = std::function<void(Result&&)>;

    FramePipeline(unsigned jobs, Deliver deliver) : deliver_(std::move(deliver)) {
        if (jobs > 1)
            for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { run(); });
        limit_ = 2 * static_cast<std::size_t>(jobs);
    }
    // Stops the workers; results not yet delivered are dropped.
    ~FramePipeline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            waiting_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    void submit(Work work) {
        if (workers_.empty()) {
            deliver_(work());
            return;
        }
        auto slot = std::make_shared<Slot>();
        slot->work = std::move(work);
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(slot);
            order_.push_back(slot);
        }
        wake_.notify_one();
        deliverReady(limit_);
    }
    // Waits for every piece of work and delivers the rest of the results.
    void finish() { deliverReady(1); }

private:
    struct Slot {
        Work work;
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };

    void run() {
        for (;;) {
            std::shared_ptr<Slot> slot;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
                if (stopping_) return;
                slot = std::move(waiting_.front());
                waiting_.pop_front();
            }
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(slot->work());
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                slot->result = std::move(result);
                slot->error = error;
                slot->done = true;
                slot->work = nullptr;
            }
            ready_.notify_all();
        }
    }

    // Delivers finished results in order, waiting while `pending` or more
    // pieces are still out.
    void deliverReady(std::size_t pending) {
        for (;;) {
            std::shared_ptr<Slot> slot;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return order_.empty() || order_.front()->done || order_.size() < pending; });
                if (order_.empty() || !order_.front()->done) return;
                slot = std::move(order_.front());
                order_.pop_front();
            }
            if (slot->error) std::rethrow_exception(slot->error);
            deliver_(std::move(*slot->result));
        }
    }

    Deliver deliver_;
    std::size_t limit_ = 2;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, ready_;
    std::deque<std::shared_ptr<Slot>> waiting_;  // submitted, not yet taken by a worker
    std::deque<std::shared_ptr<Slot>> order_;    // submitted, not yet delivered
    bool stopping_ = false;
};

}  // namespace quor

// Work on frames spread over threads, with the results taken back in order.
//
// The calling thread submits one piece of work per frame, in frame order;
// worker threads run them, and every result is handed to `deliver` on the
// calling thread in the order the work was submitted. Work must only touch
// plain data it owns: objects of the platform belong to the thread that made
// them. At most two pieces per worker are waiting, running or holding a
// result, and never more than the limit given, so memory stays flat in the
// number of frames and within what the caller budgets for. With one job no
// thread is started and each piece runs inside submit(). An exception raised
// by a piece of work comes out of submit() or finish() when its turn to be
// delivered comes.
//
// A thread that cannot start (a limit on processes or on memory) is no
// error: the pipeline goes on with the threads that did start, or with none,
// and threads() and startError() tell the caller, who may warn.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/output/AvailableCores.h"

namespace quor {

template <class Result>
class FramePipeline {
public:
    using Work = std::function<Result()>;
    using Deliver = std::function<void(Result&&)>;

    // inFlight, when not 0, caps the pieces submitted and not yet delivered.
    FramePipeline(unsigned jobs, Deliver deliver, std::size_t inFlight = 0) : deliver_(std::move(deliver)) {
        if (inFlight > 0 && jobs > inFlight) jobs = static_cast<unsigned>(inFlight);
        if (jobs > 1) {
            try {
                workers_.reserve(jobs);
                for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { run(); });
            } catch (const std::system_error& e) {
                startError_ = e.code().message();
            } catch (const std::bad_alloc&) {
                startError_ = "out of memory";
            }
        }
        limit_ = 2 * std::max<std::size_t>(workers_.size(), 1);
        if (inFlight > 0) limit_ = std::min(limit_, inFlight);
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

    // The worker threads running: 0 when each piece runs inside submit().
    unsigned threads() const noexcept { return static_cast<unsigned>(workers_.size()); }
    // Why fewer threads started than asked for; empty when all did.
    const std::string& startError() const noexcept { return startError_; }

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
    std::string startError_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, ready_;
    std::deque<std::shared_ptr<Slot>> waiting_;  // submitted, not yet taken by a worker
    std::deque<std::shared_ptr<Slot>> order_;    // submitted, not yet delivered
    bool stopping_ = false;
};

}  // namespace quor

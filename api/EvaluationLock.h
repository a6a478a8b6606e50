// The one lock under which embedded objects are touched. The noise patch
// reseeds the process-wide rand and the platform's reference and live-object
// counts are plain counters, so evaluating, setting inputs and releasing
// structures happen one at a time in the process, whatever thread asks. The
// thread holding it may take it again, as when a structure is released while
// it works.
//
// It knows its owner as a std::thread::id, which a fork keeps: a thread that
// takes it before fork() (as the Python module does, so that no other
// thread's call is cut in two) releases it in the parent and in the child
// alike. A std::recursive_mutex knows its owner by kernel thread id, which
// differs in the child, and could never be released there.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace quor::api {

class EvaluationLock {
public:
    void lock();
    bool try_lock();
    void unlock();

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;  // touched by the owner only
};

EvaluationLock& evaluationLock() noexcept;

}  // namespace quor::api

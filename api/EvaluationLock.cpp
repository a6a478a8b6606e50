#include "api/EvaluationLock.h"

namespace quor::api {

// Only the owner ever stores its own id, so a thread that reads its own id
// holds the lock, whatever order other threads' stores are seen in.
void EvaluationLock::lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) != self) {
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
}

bool EvaluationLock::try_lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) != self) {
        if (!mutex_.try_lock()) return false;
        owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
    return true;
}

void EvaluationLock::unlock() {
    if (--depth_ != 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

EvaluationLock& evaluationLock() noexcept {
    static EvaluationLock lock;
    return lock;
}

}  // namespace quor::api

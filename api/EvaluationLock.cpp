#include "api/EvaluationLock.h"

namespace quor::api {

std::mutex& evaluationLock() noexcept {
    static std::mutex lock;
    return lock;
}

}  // namespace quor::api

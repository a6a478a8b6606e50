/*
 * Holds the process's one evaluation lock, made on first use.
 */
#include "api/EvaluationLock.h"

namespace quor::api {

std::recursive_mutex& evaluationLock() noexcept {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace quor::api

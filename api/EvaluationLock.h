// The one lock under which embedded objects are touched. The noise patch
// reseeds the process-wide rand and the platform's reference and live-object
// counts are plain counters, so evaluating, setting inputs and releasing
// structures happen one at a time in the process, whatever thread asks.
#pragma once

#include <mutex>

namespace quor::api {

std::mutex& evaluationLock() noexcept;

}  // namespace quor::api

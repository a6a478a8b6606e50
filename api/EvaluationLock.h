// The one lock under which embedded objects are touched. The noise patch
// reseeds the process-wide rand and the platform's reference and live-object
// counts are plain counters, so evaluating, setting inputs and releasing
// structures happen one at a time in the process, whatever thread asks. The
// thread holding it may take it again, as when a structure is released while
// it works.
#pragma once

#include <mutex>

namespace quor::api {

std::recursive_mutex& evaluationLock() noexcept;

}  // namespace quor::api

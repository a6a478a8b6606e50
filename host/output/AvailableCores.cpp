/*
 * Counts the cores in the affinity mask, falls back to the hardware's count when that cannot be
 * read, and never answers 0.
 */
#include "host/output/AvailableCores.h"

#include <sched.h>

#include <thread>

namespace quor {

unsigned availableCores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

}  // namespace quor

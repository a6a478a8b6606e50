#include "host/render/ProcessLimits.h"

#include <malloc.h>
#include <sys/resource.h>

namespace quor {

namespace {

constexpr rlim_t kLowProcessLimit = 16384;

}  // namespace

std::string processLimits() {
    std::string text;
    rlimit limit{};
    // The process limit counts every process and thread of the user; systems
    // set it in the tens of thousands by default, where it never bites.
    if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kLowProcessLimit)
        text = "ulimit -u " + std::to_string(limit.rlim_cur);
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        text += (text.empty() ? "" : " and ") + std::string("ulimit -v ") + std::to_string(limit.rlim_cur / 1024);
    return text;
}

}  // namespace quor

namespace quor {

void shareArenasUnderAddressLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 2);
}

}  // namespace quor

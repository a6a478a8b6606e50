/*
 * Takes the smallest of the limits the system reports, with 0 standing for a limit that is absent
 * or cannot be read.
 */
#include "host/output/AvailableMemory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace quor {

namespace {

// The limit of the control group (v2) the process runs in; 0 for none.
std::uint64_t controlGroupLimit() noexcept {
    // Where no such file can be opened, the group sets no limit here.
    std::FILE* file = std::fopen("/sys/fs/cgroup/memory.max", "re");
    if (file == nullptr) return 0;
    char text[32] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::uint64_t limit = 0;
    const auto r = std::from_chars(text, text + n, limit);  // "max" reads as no number: no limit
    return r.ec == std::errc() ? limit : 0;
}

}  // namespace

std::uint64_t availableMemory() noexcept {
    std::uint64_t memory = 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell, so both must be positive. The casts come before
    // the product so that it is computed in 64 bits.
    if (pages > 0 && pageSize > 0) memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    auto lower = [&](std::uint64_t limit) {
        // A memory of 0 means nothing is known yet, so the first limit replaces it; a plain
        // minimum would stay at 0.
        if (limit > 0) memory = memory == 0 ? limit : std::min(memory, limit);
    };
    lower(controlGroupLimit());
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) lower(space.rlim_cur);
    return memory;
}

}  // namespace quor

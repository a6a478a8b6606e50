// The limits set on this process that can stop threads from starting or
// memory from being had, for warnings that say why fewer threads run.
#pragma once

#include <string>

namespace quor {

// "ulimit -u 200", "ulimit -v 1200000", both joined by " and ", or "" when
// neither is set: the process limit counts as set at 16384 or less, below
// the defaults systems give it.
std::string processLimits();

}  // namespace quor

namespace quor {

// Under an address space limit (ulimit -v), makes the threads started from
// now on share malloc's arenas: glibc reserves 64 MB of address space for
// each arena it makes for a thread, which the limit counts as used, so a
// few dozen threads would take a limit of a gigabyte before any frame.
void shareArenasUnderAddressLimit() noexcept;

}  // namespace quor

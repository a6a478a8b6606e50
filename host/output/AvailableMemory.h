// How much memory work that holds large buffers may plan on.
#pragma once

#include <cstdint>

namespace quor {

// The memory this process may use: physical memory, lowered by the control
// group's memory limit and by the address space limit (ulimit -v) where
// they are smaller. 0 when none of them can be read.
std::uint64_t availableMemory() noexcept;

}  // namespace quor

// How many threads work that can be split should use.
#pragma once

namespace quor {

// The cores this process may run on (its CPU affinity), at least 1.
unsigned availableCores() noexcept;

}  // namespace quor

/*
 * Trims the heap only when glibc counts more than 8u << 20 (8388608) free bytes.
 */
#include "studio/server/FreeMemory.h"

#include <malloc.h>

#include <cstddef>

namespace quor {

void returnFreeMemory() noexcept {
    constexpr std::size_t kHeld = 8u << 20;
    const struct mallinfo2 info = ::mallinfo2();
    if (info.fordblks > kHeld) ::malloc_trim(0);
}

}  // namespace quor

// Gives the heap's free memory back to the system once much of it is held:
// after a large document, body or frame is gone, the studio's processes
// shrink to what they use instead of keeping their highest size.
#pragma once

namespace quor {

// Trims the heap when more than 8 MiB of it is free. Cheap when little is.
void returnFreeMemory() noexcept;

}  // namespace quor

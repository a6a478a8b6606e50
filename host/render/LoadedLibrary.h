// A library of quor's own loaded on first use: found in the folder of the
// platform library this process runs with, opened once and kept for the rest
// of the process.
#pragma once

namespace quor {

// The address of `entry` in the library file named `file` (no folder),
// loaded now if it is not yet. Raises HostError (exit code 1) naming `what`
// ("the drawing library") and the reason when it cannot be loaded or lacks
// the entry.
void* libraryEntry(const char* file, const char* entry, const char* what);

}  // namespace quor

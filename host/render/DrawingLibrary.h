// The drawing library, loaded the first time something is drawn.
//
// libquor_drawing.so holds every use of cairo and giflib, which pull in some
// two dozen libraries; keeping them out of quor's own dependencies makes
// every command that draws nothing start faster. The library is installed
// beside libquor_platform and found as that one is, through the run path of
// the program that draws.
#pragma once

#include "host/render/DrawingFunctions.h"

namespace quor {

inline constexpr char kDrawingLibraryFile[] = "libquor_drawing.so";

// The drawing library's functions, loading it on the first call from any
// thread. Raises HostError (exit code 1) naming the library and the reason
// when it cannot be loaded, or is of another version; a later call tries
// again.
const DrawingFunctions& drawingLibrary();

}  // namespace quor

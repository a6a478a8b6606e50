// The video library, loaded the first time a video is written.
//
// libquor_video.so holds every use of FFmpeg's libraries, which pull in the
// encoders and some dozens of libraries behind them; only a render to .mp4
// or .webm loads it. It is installed and found as the drawing library is.
#pragma once

#include "host/render/VideoFunctions.h"

namespace quor {

inline constexpr char kVideoLibraryFile[] = "libquor_video.so";

// The video library's functions, loading it on the first call. Raises
// HostError (exit code 1) naming the library and the reason when it cannot
// be loaded, or is of another version; a later call tries again.
const VideoFunctions& videoLibrary();

}  // namespace quor

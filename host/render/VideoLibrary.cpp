/*
 * Hands out the video library's function table: the first call to videoLibrary loads it and checks
 * its version, and later calls return the same table.
 */
#include "host/render/VideoLibrary.h"

#include <string>

#include "host/core/HostError.h"
#include "host/render/LoadedLibrary.h"

namespace quor {

namespace {

const VideoFunctions* load() {
    using Entry = const VideoFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(libraryEntry(kVideoLibraryFile, kVideoEntry, "the video library"));
    const VideoFunctions* functions = entry();
    if (functions == nullptr || functions->version != kVideoVersion)
        throw HostError(1, std::string("cannot load the video library ") + kVideoLibraryFile +
                               ": it belongs to another version of quor");
    return functions;
}

}  // namespace

const VideoFunctions& videoLibrary() {
    // When load throws, the static stays uninitialised, so the next call runs it again.
    static const VideoFunctions* const functions = load();
    return *functions;
}

}  // namespace quor

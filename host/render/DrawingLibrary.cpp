#include "host/render/DrawingLibrary.h"

#include <dlfcn.h>
#include <limits.h>

#include <string>

#include "host/core/HostError.h"

#ifndef QUOR_PLATFORM_SONAME
#define QUOR_PLATFORM_SONAME "libquor_platform.so.0"
#endif

namespace quor {

namespace {

// The library's path: in the folder of the platform library this process
// runs with. Asking the platform library rather than the run path of the
// caller also serves a caller whose dlopen goes through a sanitizer's
// interceptor, which the dynamic loader would take for the caller.
std::string libraryPath() {
    if (void* platform = ::dlopen(QUOR_PLATFORM_SONAME, RTLD_NOW | RTLD_NOLOAD)) {
        char folder[PATH_MAX] = {};
        const bool found = ::dlinfo(platform, RTLD_DI_ORIGIN, folder) == 0 && folder[0] != '\0';
        ::dlclose(platform);
        if (found) return std::string(folder) + "/" + kDrawingLibraryFile;
    }
    return kDrawingLibraryFile;  // then the run path decides
}

// Kept loaded for the rest of the process: cairo and fontconfig keep state
// of their own until exit.
const DrawingFunctions* load() {
    const std::string path = libraryPath();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        throw HostError(1, std::string("cannot load the drawing library: ") + (error ? error : path));
    }
    using Entry = const DrawingFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, kDrawingEntry));
    const DrawingFunctions* functions = entry ? entry() : nullptr;
    if (functions == nullptr || functions->version != kDrawingVersion) {
        ::dlclose(library);
        throw HostError(1, "cannot load the drawing library " + path + ": it belongs to another version of quor");
    }
    return functions;
}

}  // namespace

const DrawingFunctions& drawingLibrary() {
    // An exception leaves the variable unset, so the next call tries again.
    static const DrawingFunctions* const functions = load();
    return *functions;
}

}  // namespace quor

#include "host/render/LoadedLibrary.h"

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
std::string libraryPath(const char* file) {
    if (void* platform = ::dlopen(QUOR_PLATFORM_SONAME, RTLD_NOW | RTLD_NOLOAD)) {
        char folder[PATH_MAX] = {};
        const bool found = ::dlinfo(platform, RTLD_DI_ORIGIN, folder) == 0 && folder[0] != '\0';
        ::dlclose(platform);
        if (found) return std::string(folder) + "/" + file;
    }
    return file;  // then the run path decides
}

}  // namespace

void* libraryEntry(const char* file, const char* entry, const char* what) {
    const std::string path = libraryPath(file);
    // Kept loaded: the libraries behind it keep state of their own until exit.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        throw HostError(1, std::string("cannot load ") + what + ": " + (error ? error : path));
    }
    void* address = ::dlsym(library, entry);
    if (address == nullptr) {
        ::dlclose(library);
        throw HostError(1, std::string("cannot load ") + what + " " + path + ": it belongs to another version of quor");
    }
    return address;
}

}  // namespace quor

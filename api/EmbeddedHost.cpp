/*
 * Works out a list of plug-in folders from the argument, the environment and the place of its own
 * library, then loads the patch registry from that list. The library's folder also anchors the
 * worker program's path, whichever folders are chosen.
 */
#include "api/EmbeddedHost.h"

#include <dlfcn.h>

#include <cstdlib>

#include "host/core/BundleLoader.h"

namespace quor::api {

namespace {

// The folder of the shared object (library or Python module) holding this code.
std::filesystem::path thisLibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&thisLibraryFolder), &info) == 0 || info.dli_fname == nullptr)
        return std::filesystem::path(".");
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path() : file.parent_path();
}

}  // namespace

std::unique_ptr<EmbeddedHost> EmbeddedHost::open(const char* pluginPath, const char* installedRelative) {
    std::unique_ptr<EmbeddedHost> host(new EmbeddedHost);
    const std::string given = pluginPath != nullptr ? pluginPath : "";
    const std::filesystem::path installed = (thisLibraryFolder() / installedRelative).lexically_normal();
    // A trailing slash, as in "lib/plugins/", leaves no filename, so one parent_path only drops
    // the slash. Without this step the worker would be sought inside "plugins" instead of beside
    // it.
    const std::filesystem::path folder = installed.has_filename() ? installed : installed.parent_path();
    host->workerProgram_ = folder.parent_path() / "quor-worker";
    const char* env = std::getenv("QUOR_PLUGIN_PATH");
    if (!given.empty())
        host->folders_ = pluginSearchPath(given, DefaultPlugins::Left);
    else if (env == nullptr || *env == '\0')
        host->folders_ = {installed};
    else
        host->folders_ = pluginSearchPath("", DefaultPlugins::After, installed);
    // This points into the heap object, so returning the unique_ptr does not invalidate it.
    auto* warnings = &host->warnings_;
    host->registry_ =
        PatchRegistry::load(host->folders_, [warnings](const std::string& message) { warnings->push_back(message); });
    return host;
}

}  // namespace quor::api

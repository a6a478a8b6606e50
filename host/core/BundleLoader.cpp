#include "host/core/BundleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "host/core/HostError.h"

#ifndef QUOR_PLUGIN_RELATIVE_DIR
#define QUOR_PLUGIN_RELATIVE_DIR "../lib/quor/plugins"
#endif

namespace fs = std::filesystem;

namespace quor {

namespace {

std::string dlText() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

fs::path executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : exe.parent_path();
}

}  // namespace

LoadedBundle loadBundle(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw UsageError("plug-in bundle " + path.string() + ": no such file");
    if (!fs::is_regular_file(path, ec)) throw UsageError("plug-in bundle " + path.string() + ": not a regular file");
    // Loading runs the library's constructors; the loader is serialised.
    static std::mutex loading;
    std::lock_guard lock(loading);
    dlerror();
    // dlopen searches the library path for a name without a slash; open the file checked above.
    const fs::path file = path.has_parent_path() ? path : fs::path(".") / path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw UsageError("plug-in bundle " + path.string() + ": cannot be loaded as a shared library: " + dlText());
    auto entryFunction = reinterpret_cast<QCPlugInBundleEntryFunction>(dlsym(handle, QUOR_PLUGIN_ENTRY_SYMBOL));
    if (entryFunction == nullptr)
        throw UsageError("plug-in bundle " + path.string() + ": not a quor bundle (no " +
                         std::string(QUOR_PLUGIN_ENTRY_SYMBOL) + " entry)");
    const QCPlugInBundleEntry* entry = entryFunction();
    if (entry == nullptr) throw UsageError("plug-in bundle " + path.string() + ": its entry answered nothing");
    if (entry->abiVersion != QUOR_PLUGIN_ABI_VERSION)
        throw UsageError("plug-in bundle " + path.string() + ": ABI version " + std::to_string(entry->abiVersion) +
                         ", expected " + std::to_string(QUOR_PLUGIN_ABI_VERSION));
    if (entry->classCount > 0 && entry->classes == nullptr)
        throw UsageError("plug-in bundle " + path.string() + ": class table missing");
    for (std::uint32_t i = 0; i < entry->classCount; ++i) {
        const QCPlugInClassDescriptor& c = entry->classes[i];
        if (c.className == nullptr || c.attributes == nullptr || c.attributesForPropertyPortWithKey == nullptr ||
            c.executionMode == nullptr || c.timeMode == nullptr || c.create == nullptr ||
            (c.portCount > 0 && c.ports == nullptr))
            throw UsageError("plug-in bundle " + path.string() + ": class descriptor " + std::to_string(i) +
                             " is incomplete");
    }
    LoadedBundle bundle;
    bundle.path = path;
    bundle.name = path.stem().string();
    bundle.entry = entry;
    bundle.handle = handle;  // never closed: its objects may still be alive
    return bundle;
}

std::vector<fs::path> pluginSearchPath(const std::string& pluginsOption) {
    std::vector<fs::path> folders;
    auto split = [&](const std::string& list) {
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) folders.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    };
    if (!pluginsOption.empty()) {
        split(pluginsOption);
    } else if (const char* env = std::getenv("QUOR_PLUGIN_PATH"); env != nullptr && *env != '\0') {
        split(env);
    } else {
        folders.push_back((executableFolder() / QUOR_PLUGIN_RELATIVE_DIR).lexically_normal());
    }
    return folders;
}

std::vector<LoadedBundle> loadBundlesFrom(const std::vector<fs::path>& folders) {
    std::vector<LoadedBundle> bundles;
    std::set<std::string> seen;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (fs::is_regular_file(folder, ec)) {
            // A bundle file named directly.
            LoadedBundle b = loadBundle(folder);
            if (seen.insert(b.name).second) bundles.push_back(std::move(b));
            continue;
        }
        if (!fs::is_directory(folder, ec)) throw UsageError("plug-in folder " + folder.string() + ": no such folder");
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(folder, ec))
            if (item.path().extension() == ".plugin") files.push_back(item.path());
        if (ec) throw UsageError("plug-in folder " + folder.string() + ": " + ec.message());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            if (seen.count(file.stem().string())) continue;
            LoadedBundle b = loadBundle(file);
            seen.insert(b.name);
            bundles.push_back(std::move(b));
        }
    }
    return bundles;
}

}  // namespace quor

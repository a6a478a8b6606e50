// Loads plug-in bundles (*.plugin shared libraries) and checks their entry.
//
// A loaded bundle stays mapped for the life of the process: objects its code
// made may outlive any one use of it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/QCPlugInBundle.h"

namespace quor {

struct LoadedBundle {
    std::filesystem::path path;
    std::string name;  // file name without ".plugin"
    const QCPlugInBundleEntry* entry = nullptr;
    void* handle = nullptr;
};

// Loads one bundle with RTLD_NOW, finds its entry and checks the ABI version.
// Raises UsageError for a missing, unreadable or foreign library, a missing
// entry, a wrong version or a malformed class table.
LoadedBundle loadBundle(const std::filesystem::path& path);

// The plug-in folders to search: --plugins if given, else QUOR_PLUGIN_PATH
// (colon-separated), else the folder beside the running executable.
std::vector<std::filesystem::path> pluginSearchPath(const std::string& pluginsOption);

// Every *.plugin in the folders, in name order per folder. A folder that does
// not exist is an error; a bundle name seen twice is loaded once, from the
// first folder.
std::vector<LoadedBundle> loadBundlesFrom(const std::vector<std::filesystem::path>& folders);

}  // namespace quor

// Loads plug-in bundles (*.plugin shared libraries) and checks their entry.
//
// A loaded bundle stays mapped for the life of the process: objects its code
// made may outlive any one use of it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugin/QCPlugInBundle.h"

namespace quor {

struct LoadedBundle {
    std::filesystem::path path;
    std::string name;  // file name without ".plugin"
    const QCPlugInBundleEntry* entry = nullptr;
    void* handle = nullptr;
    bool foundInFolder = false;  // false: the file was named itself
    std::filesystem::path source;  // the entry of the search path it was found through
};

// "2.0".
std::string abiVersionText(QCPlugInABIVersion version);

// The rules for a bundle's entry, shared by the loader and the validator.
// Each answers what is wrong, or the empty string.
//   The version: the host's major, and a minor up to the host's.
std::string entryVersionFault(const QCPlugInBundleEntry& entry);
//   The class table, read only once the version is right: at least one
//   class, each with a distinct name, every class method, and ports that
//   have keys and known kinds.
std::string classTableFault(const QCPlugInBundleEntry& entry);

// Loads one bundle with RTLD_NOW, finds its entry and checks it. Before
// loading, the file's ELF headers and segments are checked against its size.
// Raises UsageError naming the file for a missing, unreadable, cut or foreign
// library, a missing entry, a different ABI version or a malformed class table.
LoadedBundle loadBundle(const std::filesystem::path& path);

// Whether the installed plug-in folder follows the folders a user gives.
enum class DefaultPlugins { After, Left };

// The plug-in folders to search: the entries of --plugins if given, else of
// QUOR_PLUGIN_PATH (colon-separated), then the installed plug-in folder
// (defaultFolder, else the one beside the running executable), so a user's
// bundles come first and quor's own stay found. The installed folder is left
// out with DefaultPlugins::Left, when an entry names it already, and when no
// entry given exists (loading then names them in its error). With no
// entries, the installed folder alone.
std::vector<std::filesystem::path> pluginSearchPath(const std::string& pluginsOption,
                                                    DefaultPlugins defaults = DefaultPlugins::After,
                                                    const std::filesystem::path& defaultFolder = {});
// The installed plug-in folder beside the running executable.
std::filesystem::path installedPluginFolder();

// Receives a warning about a bundle that is skipped.
using BundleWarning = std::function<void(const std::string& message)>;
// Writes "quor: warning: MESSAGE" to standard error.
void printBundleWarning(const std::string& message);

// Every *.plugin in the folders, in name order per folder; an entry of the
// list may also name a bundle file itself. A folder that does not exist is
// skipped with a warning while another entry of the list exists, and an
// error when none does; a named bundle that does not load is an error. A bundle in a folder that does
// not load is skipped, with a warning naming it and why. A bundle name seen
// twice is loaded once, from the first folder that holds it loadable; a
// later file of that name is skipped with a warning naming both files, so a
// stale copy never hides a rebuild unseen. An entry listed twice (by another
// spelling of the same folder) is read once.
std::vector<LoadedBundle> loadBundlesFrom(const std::vector<std::filesystem::path>& folders,
                                          const BundleWarning& warn = printBundleWarning);

}  // namespace quor

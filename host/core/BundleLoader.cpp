/*
 * Decides where plug-in bundles are looked for, opens them and checks their tables before the rest
 * of the host uses them. pluginSearchPath builds the ordered list of places, and loadBundlesFrom
 * walks it and passes each bundle file to loadBundle, which checks the file first, then runs its
 * constructors and entry, then checks version and class table. Failures are raised as UsageError:
 * for a bundle found in a folder it becomes a warning, for one named directly it ends the load.
 * Where two bundles share a name, the first one loaded wins.
 */
#include "host/core/BundleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "host/core/BundleCall.h"
#include "host/core/ElfFile.h"
#include "host/core/HostError.h"
#include "host/core/QuotedText.h"

#ifndef QUOR_PLUGIN_RELATIVE_DIR
#define QUOR_PLUGIN_RELATIVE_DIR "../lib/quor/plugins"
#endif

namespace fs = std::filesystem;

namespace quor {

namespace {

// Beyond these a table is damaged, not large.
constexpr std::uint32_t kMaxClasses = 4096;
constexpr std::size_t kMaxPorts = 4096;

// dlerror clears its message when read and may answer null, so it is called once and the result
// kept.
std::string dlText() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

fs::path executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the current directory stands in for the executable's folder.
    return ec ? fs::path(".") : exe.parent_path();
}

}  // namespace

std::string abiVersionText(QCPlugInABIVersion version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

// Answers an empty string when the version fits. The major number must match exactly, while the
// bundle's minor may be older: a host at 2.3 takes 2.1 but refuses 2.4 and 3.0.
std::string entryVersionFault(const QCPlugInBundleEntry& entry) {
    const QCPlugInABIVersion v = entry.abiVersion;
    if (v.major == QUOR_PLUGIN_ABI_VERSION.major && v.minor <= QUOR_PLUGIN_ABI_VERSION.minor) return {};
    return "built for plug-in ABI " + abiVersionText(v) + "; this quor supports " +
           abiVersionText(QUOR_PLUGIN_ABI_VERSION);
}

// Answers the first fault found, or an empty string. Each count and pointer is checked before the
// entries behind it are read, so the order of the tests matters.
std::string classTableFault(const QCPlugInBundleEntry& entry) {
    if (entry.classCount == 0) return "the bundle declares no classes";
    if (entry.classCount > kMaxClasses) return std::to_string(entry.classCount) + " classes is not believable";
    if (entry.classes == nullptr)
        return "the class table is missing (" + std::to_string(entry.classCount) + " classes counted)";
    // The views point at the bundle's own strings, and names are compared only within this one
    // bundle.
    std::set<std::string_view> names;
    for (std::uint32_t i = 0; i < entry.classCount; ++i) {
        const QCPlugInClassDescriptor& c = entry.classes[i];
        const std::string which = "class " + std::to_string(i);
        if (c.className == nullptr || *c.className == '\0') return which + " has no name";
        const std::string name = which + " (" + c.className + ")";
        if (!names.insert(c.className).second) return name + " is listed twice";
        if (c.attributes == nullptr || c.attributesForPropertyPortWithKey == nullptr || c.executionMode == nullptr ||
            c.timeMode == nullptr || c.create == nullptr)
            return name + ": a class method is missing";
        if (c.portCount > kMaxPorts) return name + ": " + std::to_string(c.portCount) + " ports is not believable";
        if (c.portCount > 0 && c.ports == nullptr)
            return name + ": the port table is missing (" + std::to_string(c.portCount) + " ports counted)";
        for (std::size_t p = 0; p < c.portCount; ++p) {
            if (c.ports[p].key == nullptr || *c.ports[p].key == '\0')
                return name + ": port " + std::to_string(p) + " has no key";
            // The kind comes from foreign memory and may be no enumerator at all; as an unsigned
            // number, one comparison catches values beyond NumberOut, negative ones included.
            const auto kind = static_cast<unsigned>(c.ports[p].kind);
            if (kind > static_cast<unsigned>(QCPortKind::NumberOut))
                return name + ": port \"" + c.ports[p].key + "\" has an unknown kind (" + std::to_string(kind) + ")";
            // Index and number outputs came with minor 3; an older bundle cannot have meant them.
            if (kind > static_cast<unsigned>(QCPortKind::StructureOut) && entry.abiVersion.minor < 3)
                return name + ": port \"" + c.ports[p].key + "\" is " +
                       (c.ports[p].kind == QCPortKind::IndexOut ? "an index" : "a number") + " output, which needs plug-in ABI 2.3 (the bundle was built for " +
                       abiVersionText(entry.abiVersion) + ")";
        }
    }
    return {};
}

LoadedBundle loadBundle(const fs::path& path) {
    const std::string what = "plug-in bundle " + nameText(path.string()) + ": ";
    std::error_code ec;
    // exists follows links, so a link whose target is gone also ends up here, and the message then
    // names that target.
    if (!fs::exists(path, ec)) {
        if (fs::is_symlink(fs::symlink_status(path, ec)))
            throw UsageError(what + "no such file (a symbolic link to " + fs::read_symlink(path, ec).string() + ")");
        throw UsageError(what + "no such file");
    }
    if (!fs::is_regular_file(path, ec)) throw UsageError(what + "not a regular file");
    // dlopen maps the segments the headers name; one beyond the end of the
    // file would fault when touched instead of failing.
    try {
        (void)ElfFile(path).segments();
    } catch (const UsageError& e) {
        throw UsageError("plug-in bundle " + std::string(e.what()));
    }
    // Loading runs the library's constructors; the loader is serialised.
    static std::mutex loading;
    std::lock_guard lock(loading);
    // Drops an error left by earlier use of the loader, so that dlText reports this one.
    dlerror();
    // dlopen searches the library path for a name without a slash; open the file checked above.
    const fs::path file = path.has_parent_path() ? path : fs::path(".") / path;
    // A named string, since both calls below keep only a pointer to its characters.
    const std::string subject = "plug-in bundle " + path.string();
    void* handle = nullptr;
    {
        // The inner scope ends this call as soon as dlopen returns, so a later fault is not blamed
        // on the constructors.
        BundleCall call(subject, "its constructors");
        // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
        // use. RTLD_LOCAL keeps a bundle's symbols from resolving those of bundles loaded later.
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) throw UsageError(what + "cannot be loaded as a shared library: " + dlText());
    auto entryFunction = reinterpret_cast<QCPlugInBundleEntryFunction>(dlsym(handle, QUOR_PLUGIN_ENTRY_SYMBOL));
    if (entryFunction == nullptr)
        throw UsageError(what + "not a quor bundle (no " + std::string(QUOR_PLUGIN_ENTRY_SYMBOL) + " entry)");
    const QCPlugInBundleEntry* entry = nullptr;
    // Whatever the entry throws becomes a UsageError, so that a folder scan can skip this bundle
    // and go on.
    try {
        BundleCall call(subject, QUOR_PLUGIN_ENTRY_SYMBOL);
        entry = entryFunction();
    } catch (...) {
        throw UsageError(what + "its entry threw");
    }
    if (entry == nullptr) throw UsageError(what + "its entry answered nothing");
    // The version comes first: the class table is read only once its ABI is known to be supported.
    if (std::string fault = entryVersionFault(*entry); !fault.empty()) throw UsageError(what + fault);
    if (std::string fault = classTableFault(*entry); !fault.empty()) throw UsageError(what + fault);
    LoadedBundle bundle;
    bundle.path = path;
    // The file name without its extension, so "a/noise.plugin" gives "noise"; loadBundlesFrom
    // finds duplicates by it.
    bundle.name = path.stem().string();
    bundle.entry = entry;
    bundle.handle = handle;  // never closed: its objects may still be alive
    return bundle;
}

// With the default relative folder, an executable in /opt/quor/bin gives
// /opt/quor/lib/quor/plugins.
fs::path installedPluginFolder() { return (executableFolder() / QUOR_PLUGIN_RELATIVE_DIR).lexically_normal(); }

namespace {

// Compares the files themselves, not the spelling, so a link and its target match; a path that
// cannot be resolved matches nothing.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool folderOrFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) || fs::is_regular_file(p, ec);
}

}  // namespace

// The option replaces the environment variable rather than adding to it. The result is never
// empty: without a usable entry it is the installed folder alone.
std::vector<fs::path> pluginSearchPath(const std::string& pluginsOption, DefaultPlugins defaults,
                                       const fs::path& defaultFolder) {
    std::vector<fs::path> folders;
    auto split = [&](const std::string& list) {
        std::size_t start = 0;
        // Empty pieces are dropped: "a::b" gives a and b, and ":" gives nothing. After the last
        // piece start is one past the size, which ends the loop.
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
    }
    const fs::path installed = defaultFolder.empty() ? installedPluginFolder() : defaultFolder;
    if (folders.empty()) return {installed};
    // If nothing listed exists, the installed folder is not added, so loadBundlesFrom raises an
    // error instead of quietly running on the defaults.
    if (defaults == DefaultPlugins::Left || !std::any_of(folders.begin(), folders.end(), folderOrFile)) return folders;
    if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return sameFile(f, installed); }))
        folders.push_back(installed);
    // The installed folder goes last, so a listed bundle wins over an installed one of the same
    // name.
    return folders;
}

void printBundleWarning(const std::string& message) {
    std::cerr << "quor: warning: " << printableText(message) << "\n";
}

std::vector<LoadedBundle> loadBundlesFrom(const std::vector<fs::path>& folders, const BundleWarning& warn) {
    std::vector<LoadedBundle> bundles;
    std::set<std::string> seen;
    // A folder that does not exist is skipped when another entry of the
    // list exists, as a stale entry of a search path is; alone it is an error.
    std::error_code ec;
    const bool anyExists = std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
        return fs::is_directory(f, ec) || fs::is_regular_file(f, ec);
    });
    // Where each bundle name was loaded from, for the warning about a later one.
    std::map<std::string, fs::path> firstFile;
    // Asked before loadBundle, so the constructors of a skipped bundle never run. Only a different
    // file is worth a warning; the same file reached twice is passed over silently.
    auto shadowed = [&](const fs::path& file) {
        const auto first = firstFile.find(file.stem().string());
        if (first == firstFile.end()) return false;
        if (!sameFile(first->second, file))
            warn("plug-in bundle " + nameText(file.string()) + ": skipped, as " + nameText(first->second.string()) +
                 ", found first, has the same name");
        return true;
    };
    std::vector<fs::path> read;  // the entries read so far
    for (const fs::path& folder : folders) {
        // A folder listed twice, even under another spelling, is read once.
        if (std::any_of(read.begin(), read.end(), [&](const fs::path& r) { return sameFile(r, folder); })) continue;
        read.push_back(folder);
        // symlink_status does not follow links, so a dangling link is not skipped as stale here
        // but reaches the error below.
        if (anyExists && !fs::exists(fs::symlink_status(folder, ec)) && !fs::exists(folder, ec)) {
            warn("plug-in folder " + nameText(folder.string()) + ": no such folder; skipped");
            continue;
        }
        if (fs::is_regular_file(folder, ec)) {
            // A bundle file named directly.
            if (shadowed(folder)) continue;
            // Not caught here: a file the user named must load, or the whole load fails.
            LoadedBundle b = loadBundle(folder);
            b.source = folder;
            firstFile.emplace(b.name, folder);
            if (seen.insert(b.name).second) bundles.push_back(std::move(b));
            continue;
        }
        if (!fs::is_directory(folder, ec))
            throw UsageError("plug-in folder " + nameText(folder.string()) + ": no such folder");
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(folder, ec))
            if (item.path().extension() == ".plugin") files.push_back(item.path());
        if (ec) throw UsageError("plug-in folder " + nameText(folder.string()) + ": " + ec.message());
        // Directory order is unspecified; sorting gives the same load order on each run.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            if (shadowed(file)) continue;
            try {
                LoadedBundle b = loadBundle(file);
                b.foundInFolder = true;
                b.source = folder;
                // Recorded only after a successful load, so a broken bundle does not hide a good
                // one of the same name in a later folder.
                firstFile.emplace(b.name, file);
                seen.insert(b.name);
                bundles.push_back(std::move(b));
            } catch (const UsageError& e) {
                warn(std::string(e.what()) + "; skipped");
            }
        }
    }
    return bundles;
}

}  // namespace quor

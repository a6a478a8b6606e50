// A host for embedding: the bundles of a plug-in path and their patch
// classes, loaded once and then only read.
//
// Lifecycle: made by open, which raises UsageError (as the CLI would) when a
// folder is missing or a named bundle does not load; bundles in a folder that
// do not load are skipped with a warning. The bundles stay mapped for the
// life of the process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/core/PatchRegistry.h"

namespace quor::api {

class EmbeddedHost {
public:
    // pluginPath: colon-separated folders or bundle files, exactly those;
    // null or empty takes QUOR_PLUGIN_PATH followed by the plug-in folder
    // found at installedRelative from the folder of the library this code is
    // in (see pluginSearchPath), else that folder alone.
    static std::unique_ptr<EmbeddedHost> open(const char* pluginPath, const char* installedRelative);

    const PatchRegistry& registry() const noexcept { return registry_; }
    const std::vector<std::filesystem::path>& folders() const noexcept { return folders_; }
    // The quor-worker program an isolated host runs: beside the installed
    // plug-in folder (installedRelative from this library's folder, then
    // ../quor-worker), wherever the bundles themselves were found.
    const std::filesystem::path& workerProgram() const noexcept { return workerProgram_; }
    // Warnings about bundles skipped while loading.
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }

private:
    EmbeddedHost() = default;

    std::vector<std::filesystem::path> folders_;
    std::filesystem::path workerProgram_;
    std::vector<std::string> warnings_;
    PatchRegistry registry_;
};

}  // namespace quor::api

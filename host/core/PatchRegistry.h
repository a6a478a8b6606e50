// The loaded bundles and the patch classes they hold, found by class name or
// display name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/BundleLoader.h"
#include "host/core/PatchClass.h"

namespace quor {

class PatchRegistry {
public:
    // Loads every bundle in the folders and registers its classes. Raises
    // UsageError for a bad bundle or a class name registered twice.
    static PatchRegistry load(const std::vector<std::filesystem::path>& folders);

    void add(const LoadedBundle& bundle);

    const std::vector<LoadedBundle>& bundles() const noexcept { return bundles_; }
    const std::vector<std::unique_ptr<PatchClass>>& classes() const noexcept { return classes_; }
    // By class name or display name; nullptr when unknown.
    const PatchClass* find(const std::string& name) const noexcept;
    // As find, raising UsageError that lists the known patches.
    const PatchClass& get(const std::string& name) const;

private:
    std::vector<LoadedBundle> bundles_;
    std::vector<std::unique_ptr<PatchClass>> classes_;
};

}  // namespace quor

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
    // Loads every bundle in the folders and registers its classes (see
    // loadBundlesFrom). A bundle found in a folder that does not load, or
    // whose classes cannot be read or are registered already, is skipped with
    // a warning; for a bundle file named itself that is a UsageError.
    static PatchRegistry load(const std::vector<std::filesystem::path>& folders,
                              const BundleWarning& warn = printBundleWarning);

    // Registers every class of the bundle, or raises UsageError and registers
    // none: for a class whose attributes cannot be read, or a name registered already.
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

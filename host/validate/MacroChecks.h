// quor validate FILE.json: the checks of a composition used as a macro.
// It is read and expanded as any composition, then evaluated through a use
// of it: at its defaults, at the bounds of each published input, at random
// values, twice for determinism, for finite outputs and for leaks. The
// patches inside are the bundles' own; `quor validate BUNDLE` checks them.
#pragma once

#include <filesystem>

#include "host/core/PatchRegistry.h"
#include "host/validate/ValidationReport.h"
#include "host/validate/ValidatorChecks.h"

namespace quor {

// One report for the file, with one class report holding its checks.
// Faults are failed checks; nothing raises.
BundleReport validateMacro(const std::filesystem::path& file, const PatchRegistry& registry,
                           const ValidationOptions& options);

}  // namespace quor

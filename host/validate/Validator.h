// quor validate: checks plug-in bundles the way a plug-in validator does.
//
// Nothing a bundle does can take the validator down: each bundle is loaded
// and its entry checked in a worker process (quor in its worker mode, see
// WorkerProcess.h), and each class's checks run in a worker of their own, reporting check by check through a pipe. A
// child that dies is reported as a crash of the check it was running; one
// that makes no progress for twice the evaluation budget (plus two seconds)
// is stopped and reported as hung. The checks after a crashed or hung one
// run in a new child. Child processes also keep the noise generator's use of
// the C library's rand out of the validator's own process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/WorkerProcess.h"
#include "host/validate/ValidationReport.h"
#include "host/validate/ValidatorChecks.h"

namespace quor {

// The bundle files to validate. Named paths are bundle files or folders
// (every *.plugin in them); with none, the entries of --plugins or
// QUOR_PLUGIN_PATH, else the installed plug-in folder: the bundles a user
// points at, not quor's own beside them. Raises UsageError for a path that does not exist,
// is neither a file nor a folder, or when no bundle is found.
std::vector<std::filesystem::path> bundleFiles(const std::vector<std::string>& named, const std::string& pluginsOption);

// All checks of one bundle file: loading, the entry, the ABI version, the
// class table and the exports, then every class. Faults are failed checks;
// it raises only when it cannot start a child process.
BundleReport validateBundle(const std::filesystem::path& file, const ValidationOptions& options);

ValidationReport validateBundles(const std::vector<std::filesystem::path>& files, const ValidationOptions& options);

// The body of quor's "validate" worker (see WorkerProcess.h).
void runValidatorWorker(WorkerProcess::Channel& channel, const std::string& setup);

}  // namespace quor

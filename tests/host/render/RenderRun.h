// quor runs for the render tests: with the leak suppressions of the
// libraries that draw, in a folder of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/QuorRun.h"

namespace quor::test {

// The suppressions (fontconfig's and x265's lasting allocations) as the
// environment's LSAN_OPTIONS give them to a process the test starts.
inline QuorOptions withRenderSuppressions(QuorOptions options = {}) {
    const char* lsan = std::getenv("LSAN_OPTIONS");
    options.environment["LSAN_OPTIONS"] =
        std::string(lsan ? lsan : "") + ":print_suppressions=0:suppressions=" QUOR_RENDER_LSAN_SUPPRESSIONS;
    return options;
}

// quor with args, run in folder.
inline QuorResult renderQuor(const std::vector<std::string>& args, const std::filesystem::path& folder,
                             QuorOptions options = {}) {
    options = withRenderSuppressions(std::move(options));
    options.workingFolder = folder;
    return runQuor(args, options);
}

// args followed by more.
inline std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace quor::test

// The quor command line: each command registers itself on the app and runs
// through a CLI11 callback. Commands report bad usage by raising UsageError
// and failed evaluations by raising EvaluationError; main turns those into
// the message on stderr and the exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "host/core/PatchRegistry.h"

namespace quor::tool {

struct GlobalOptions {
    std::string plugins;  // --plugins DIR[:DIR...]
    bool quiet = false;   // --quiet: no warnings
};

// Loads the bundles named by the options (see pluginSearchPath).
PatchRegistry loadRegistry(const GlobalOptions& options);
// Prints "quor: warning: ..." lines unless quiet.
void printWarnings(const GlobalOptions& options, const std::vector<std::string>& warnings);
// Writes content to FILE (atomically), or to stdout for "" or "-".
void emit(const std::string& file, const std::string& content);

void addListCommand(CLI::App& app, GlobalOptions& options);
void addInfoCommand(CLI::App& app, GlobalOptions& options);
void addEvalCommand(CLI::App& app, GlobalOptions& options);
void addRunCommand(CLI::App& app, GlobalOptions& options);
void addRenderCommand(CLI::App& app, GlobalOptions& options);
void addValidateCommand(CLI::App& app, GlobalOptions& options);
void addStudioCommand(CLI::App& app, GlobalOptions& options);

}  // namespace quor::tool

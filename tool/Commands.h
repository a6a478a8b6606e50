// The quor command line: each command registers itself on the app and runs
// through a CLI11 callback. Commands report bad usage by raising UsageError
// and failed evaluations by raising EvaluationError; main turns those into
// the message on stderr and the exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/PatchRegistry.h"
#include "host/output/PlyFile.h"

namespace quor::tool {

struct GlobalOptions {
    std::string plugins;  // --plugins DIR[:DIR...]
    bool noDefaultPlugins = false;  // --no-default-plugins: the given folders only
    bool quiet = false;   // --quiet: no warnings
};

// Loads the bundles named by the options (see pluginSearchPath).
PatchRegistry loadRegistry(const GlobalOptions& options);
// Prints "quor: warning: ..." lines unless quiet.
void printWarnings(const GlobalOptions& options, const std::vector<std::string>& warnings);
void printWarning(const GlobalOptions& options, const std::optional<std::string>& warning);
// Writes content to FILE through an OutputFile, or to stdout for "" or "-".
void emit(const std::string& file, const std::string& content);

// Refuses to write file, -o OUTPUT's name for one frame (or OUTPUT itself),
// when it is one of the files read as input so far: the composition (named
// composition, "" for none) or a structure's @FILE.
void checkNotAnInput(const std::string& output, const std::string& file, const std::string& composition);

// A number option read with the ports' grammar (readNumber): "0x10" is no
// number for an option either. set receives the value and may refuse it by
// raising UsageError.
CLI::Option* addNumberOption(CLI::App* cmd, const std::string& names, std::function<void(double)> set,
                             const std::string& help);
CLI::Option* addNumberOption(CLI::App* cmd, const std::string& names, std::optional<double>& value,
                             const std::string& help);

// Refuses an empty value of an option, saying what it takes instead: "-o ''"
// is no file name, and "--frames ''" no range.
CLI::Validator notEmpty(const std::string& expected);

// The classes of a composition's patches, once each.
std::vector<const PatchClass*> patchClassesOf(const Composition& composition);

// How PLY files are written, from --ply and --colormap as eval and run take
// them: both only with --format ply. Raises UsageError otherwise.
PlyStyle plyStyleOf(const std::string& ply, const std::string& colormap, OutputFormat format);

void addListCommand(CLI::App& app, GlobalOptions& options);
void addInfoCommand(CLI::App& app, GlobalOptions& options);
void addEvalCommand(CLI::App& app, GlobalOptions& options);
void addRunCommand(CLI::App& app, GlobalOptions& options);
void addRenderCommand(CLI::App& app, GlobalOptions& options);
void addValidateCommand(CLI::App& app, GlobalOptions& options);
void addStudioCommand(CLI::App& app, GlobalOptions& options);
// quor __complete INDEX WORD...: the shell's completion candidates for word
// INDEX of a command line (see CompleteCommand.cpp), from the app's own
// declarations. Answers the exit status.
int completeCommandLine(CLI::App& app, const std::vector<std::string>& args);

}  // namespace quor::tool

// quor: load patch bundles, inspect them, evaluate patches and compositions.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <new>

#include "host/core/BundleCall.h"
#include "host/core/HostError.h"
#include "host/core/JsonInput.h"
#include "host/core/PortAssignment.h"
#include "host/core/QuotedText.h"
#include "host/core/WorkerProcess.h"
#include "host/output/ColourMap.h"
#include "host/output/OutputFile.h"
#include "host/output/StandardOutput.h"
#include "host/validate/Validator.h"
#include "noise/perlin_batch.h"
#include "platform/NSException.h"
#include "plugin/QCPlugInBundle.h"
#include "studio/server/EvaluationWorker.h"
#include "tool/Commands.h"

namespace quor::tool {

// Holds main and the helpers the subcommands share, such as registry loading, warnings, output
// writing and number options. main sets up process-wide handling of signals, output and bundle
// faults, registers the commands and then parses. Parsing runs the chosen command's callback, so
// what a command throws surfaces in main's catch list, which turns it into a message and an exit
// status. GlobalOptions lives in main's frame and is shared with the commands by reference.
PatchRegistry loadRegistry(const GlobalOptions& options) {
    const auto folders =
        pluginSearchPath(options.plugins, options.noDefaultPlugins ? DefaultPlugins::Left : DefaultPlugins::After);
    // Quiet passes a callback that drops each message it is handed.
    if (options.quiet) return PatchRegistry::load(folders, [](const std::string&) {});
    return PatchRegistry::load(folders);
}

void printWarnings(const GlobalOptions& options, const std::vector<std::string>& warnings) {
    if (options.quiet) return;
    for (const auto& w : warnings) std::cerr << "quor: warning: " << printableText(w) << "\n";
}

void printWarning(const GlobalOptions& options, const std::optional<std::string>& warning) {
    if (warning) printWarnings(options, {*warning});
}

// Refuses to overwrite a file this run has read. Files are compared by device and inode, so
// another spelling of the path, a symbolic link or a hard link is recognised too. It works from
// the inputs recorded so far, so call it after reading and before writing.
void checkNotAnInput(const std::string& output, const std::string& file, const std::string& composition) {
    struct stat out {};
    // Standard output, a path that does not exist yet and anything but a regular file, such as
    // /dev/null, pass without a comparison.
    if (file.empty() || file == "-" || ::stat(file.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
    for (const InputFile& input : inputFilesRead()) {
        if (input.device != static_cast<std::uint64_t>(out.st_dev) || input.inode != static_cast<std::uint64_t>(out.st_ino))
            continue;
        const std::string what = input.name == composition ? "the composition " : "the input ";
        // file is added in brackets only where it differs from output, so a plain -o a.json is not
        // named twice.
        throw UsageError("-o " + output + (file == output ? "" : " (" + file + ")") + " is " + what + input.name +
                         " itself");
    }
}

void emit(const std::string& file, const std::string& content) {
    checkNotAnInput(file, file, "");
    // An empty name means standard output, which the writer is given as "-".
    writeFileAtomically(file.empty() ? "-" : file, content);
}

CLI::Option* addNumberOption(CLI::App* cmd, const std::string& names, std::function<void(double)> set,
                             const std::string& help) {
    // Errors name the last spelling: "-w,--width" gives --width. Without a comma rfind returns
    // npos, and adding 1 wraps it to 0, so the whole string is kept.
    const std::string longest = names.substr(names.rfind(',') + 1);
    // Taken as text so that readNumber, not CLI11's own conversion, decides what counts as a
    // number and the error can quote what was given.
    CLI::Option* option = cmd->add_option_function<std::string>(
        names,
        [longest, set = std::move(set)](const std::string& text) {
            const std::optional<double> value = readNumber(text);
            if (!value)
                throw UsageError(longest + ": " + quotedText(text) + " is not a number");
            set(*value);
        },
        help);
    option->type_name("NUMBER");
    return option;
}

CLI::Option* addNumberOption(CLI::App* cmd, const std::string& names, std::optional<double>& value,
                             const std::string& help) {
    // value is captured by reference, so it must outlive parsing; it is left untouched if the
    // option is not given.
    return addNumberOption(
        cmd, names, [&value](double v) { value = v; }, help);
}

// Keeps the order of first use and lists a class once however many patches share it, comparing
// classes by address.
std::vector<const PatchClass*> patchClassesOf(const Composition& composition) {
    std::vector<const PatchClass*> classes;
    for (const auto& p : composition.patches)
        if (std::find(classes.begin(), classes.end(), p.patchClass) == classes.end()) classes.push_back(p.patchClass);
    return classes;
}

PlyStyle plyStyleOf(const std::string& ply, const std::string& colormap, OutputFormat format) {
    // When both options are given with another format, the message names --ply.
    if ((!ply.empty() || !colormap.empty()) && format != OutputFormat::Ply)
        throw UsageError(std::string(ply.empty() ? "--colormap" : "--ply") +
                         " sets how PLY files are written: use it with --format ply");
    PlyStyle style;
    // An empty ply is not parsed; it simply leaves the style not binary.
    style.binary = !ply.empty() && parsePlyEncoding(ply);
    if (!colormap.empty()) style.colours = &colourMapNamed(colormap);
    return style;
}

CLI::Validator notEmpty(const std::string& expected) {
    // CLI11 takes an empty result as a pass and any other as the error text.
    return CLI::Validator(
        [expected](std::string& value) { return value.empty() ? "is empty: give " + expected : std::string(); }, "",
        "not empty");
}

}  // namespace quor::tool

namespace {

// What --version prints: the release, the plug-in ABI this host loads, and the
// noise kernel the processor runs (the same dispatch the noise bundle uses).
std::string versionText() {
    return std::string("quor ") + QUOR_VERSION + "\nplug-in ABI " + std::to_string(QUOR_PLUGIN_ABI_VERSION.major) +
           "." + std::to_string(QUOR_PLUGIN_ABI_VERSION.minor) + "\nnoise SIMD path " +
           quor::noise_path_name(quor::noise_path_selected());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quor::tool;
    using quor::printableText;
    using quor::quotedText;
    // The studio's evaluation and the validator's checks run in workers,
    // which are quor itself started anew in this hidden mode.
    if (quor::WorkerProcess::isWorkerCommand(argc, argv))
        quor::WorkerProcess::runWorker(argc, argv, {{"studio", quor::runEvaluationWorker},
                                                    {"validate", quor::runValidatorWorker}});
    // Beyond a file size limit a write fails with EFBIG, reported like any
    // other write error, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Interrupted, quor leaves no temporary file beside an output.
    quor::removeTemporaryFilesOnSignals();
    // What bundles print goes to standard error, never into quor's output.
    quor::separateStandardOutput();
    // A bundle that crashes or calls exit is named on one line, and quor
    // ends with its own status instead of going on in a damaged process.
    quor::reportBundleFaults(STDERR_FILENO, "quor: error: ", quor::kBundleFaultExitStatus);
    CLI::App app{
        "quor: runs Quartz-Composer-style patch bundles on Linux.\n"
        "Lists and describes patches, evaluates them alone or joined in compositions,\n"
        "writes their output as text, JSON, CSV or point clouds, draws it as pictures\n"
        "and animations, and validates bundles.",
        "quor"};
    app.require_subcommand(1);
    // Lets the main app's options follow the command too, as in quor list --quiet.
    app.fallthrough();
    GlobalOptions options;
    app.add_option("--plugins", options.plugins,
                   "Plug-in folder(s) or bundle files to load first, colon-separated (default: $QUOR_PLUGIN_PATH); "
                   "the installed plug-in folder follows");
    app.add_flag("--no-default-plugins", options.noDefaultPlugins,
                 "Load only the bundles of --plugins or $QUOR_PLUGIN_PATH, not the installed plug-in folder's");
    app.add_flag("-q,--quiet", options.quiet, "Do not print warnings");
    app.set_version_flag("--version", versionText, "Print the version, the plug-in ABI version and the SIMD path");

    addListCommand(app, options);
    addInfoCommand(app, options);
    addEvalCommand(app, options);
    addRunCommand(app, options);
    addRenderCommand(app, options);
    addValidateCommand(app, options);
    addStudioCommand(app, options);
    // Handled after the commands are registered, so completion can see them, and before parsing,
    // which knows no such command. An error gives status 1 without a message, which would
    // otherwise clutter the line being typed.
    if (argc > 1 && std::string_view(argv[1]) == "__complete") {
        try {
            return completeCommandLine(app, std::vector<std::string>(argv + 2, argv + argc));
        } catch (const std::exception&) {
            return 1;
        }
    }

    // The order of the handlers matters: CLI11's version and help requests are themselves
    // ParseErrors, and bad_alloc is a std::exception, so the specific types must come before the
    // general ones.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) {
        quor::writeStandardOutput(std::string(e.what()) + "\n");
        return 0;
    } catch (const CLI::CallForHelp&) {
        quor::writeStandardOutput(app.help());
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        quor::writeStandardOutput(app.help("", CLI::AppFormatMode::All));
        return 0;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a mistyped command as a missing one; name what was given.
        const std::vector<std::string> rest = app.remaining();
        if (app.get_subcommands().empty() && !rest.empty()) {
            std::string commands;
            // Without a filter get_subcommands returns just the parsed ones; a filter that accepts
            // everything lists all that are registered.
            for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
                commands += (commands.empty() ? "" : ", ") + sub->get_name();
            std::cerr << "quor: error: unknown " << (rest.front().starts_with('-') ? "option" : "command") << " "
                      << quotedText(rest.front()) << "; commands are " << commands << "\n";
        } else {
            // CLI11 repeats what it was given: a long value is cut.
            std::string what = printableText(e.what());
            // A message of 2000 bytes becomes its first 400 followed by "... (2000 bytes)"; the
            // size is read before the assignment replaces what.
            if (what.size() > 500) what = what.substr(0, 400) + "... (" + std::to_string(what.size()) + " bytes)";
            std::cerr << "quor: error: " << what << "\n";
        }
        std::cerr << "Run 'quor --help' for usage.\n";
        // Errors found by the parser end with 2, while a HostError brings its own status.
        return 2;
    } catch (const quor::HostError& e) {
        std::cerr << "quor: error: " << printableText(e.what()) << "\n";
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        // What ran out is not known here; reading inputs names it where it happens.
        std::cerr << "quor: error: out of memory\n";
        return 2;
    } catch (const NSException& e) {
        std::cerr << "quor: error: " << printableText(e.what()) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quor: error: " << printableText(e.what()) << "\n";
        return 1;
    }
    return 0;
}

// quor validate [BUNDLE ...]: checks bundles the way a plug-in validator does
// and reports every check; exits with 1 when one fails.
#include <charconv>
#include <cmath>
#include <optional>
#include <random>

#include "host/core/QuotedText.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/validate/MacroChecks.h"
#include "host/validate/Validator.h"
#include "tool/Commands.h"

namespace quor::tool {

namespace {

// Checks plug-in bundles and composition files and prints one report for both. The callback sorts
// the names into bundles and macros, settles one ValidationOptions with the seed, repeat count and
// time budget, runs the bundles first and then appends each macro's result to the same report. The
// report is written before a failed check raises its error, so the details are shown on failure
// too.
struct ValidateOptions {
    std::vector<std::string> bundles;
    std::string seed;
    unsigned repeat = 10;
    double budget = 5;
    bool json = false;
};

}  // namespace

void addValidateCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("validate", "Check bundles the way a plug-in validator does");
    cmd->footer(
        "Checks, for each bundle: loading with every symbol resolved, the ABI version, the exported names;\n"
        "for each class: its metadata, its lifecycle, random, bound and hostile port values, determinism,\n"
        "finite outputs, number and index outputs left unset, leaks, resident memory over repeated\n"
        "evaluations, nothing written to standard\n"
        "output, and the time per evaluation. Exit code 0 when every check passes, 1 otherwise.");
    auto o = std::make_shared<ValidateOptions>();
    cmd->add_option("BUNDLE", o->bundles,
                    "Bundle files or folders of bundles (default: every bundle in the plug-in path), or composition "
                    "files (FILE.json) to check as macros");
    cmd->add_option("--seed", o->seed, "Seed of the random inputs, to reproduce a run (default: a new one, reported)")
        ->type_name("UINT");
    addNumberOption(
        cmd, "--repeat",
        [o](double v) {
            // Written as a negated range so that NaN, which fails these comparisons, is refused
            // too; 2.5 fails because its floor is 2. The check must precede the cast, which is
            // undefined for values out of range.
            if (!(v >= 1 && v <= 100000) || std::floor(v) != v)
                throw UsageError("--repeat: expected a whole number from 1 to 100000");
            o->repeat = static_cast<unsigned>(v);
        },
        "Rounds of random inputs per check (default 10)");
    addNumberOption(
        cmd, "--budget", [o](double v) { o->budget = v; },
        "Longest time one evaluation may take, in seconds (default 5)");
    cmd->add_flag("--json", o->json, "Write the report as JSON");
    cmd->callback([&options, o] {
        ValidationOptions v;
        // Checked here because the option's setter just stores the number; the first test also
        // refuses NaN.
        if (!(o->budget > 0) || !std::isfinite(o->budget) || o->budget > 3600)
            throw UsageError("--budget: expected a number of seconds above 0 and at most 3600");
        // Composition files are checked as macros, the rest as bundles.
        std::vector<std::string> bundles, macros;
        for (const std::string& name : o->bundles) (namesMacroFile(name) ? macros : bundles).push_back(name);
        // When only macros are named, no bundle is checked. The empty list must not reach
        // bundleFiles then, since an empty list asks for the default set.
        const auto files = bundles.empty() && !macros.empty() ? std::vector<std::filesystem::path>{}
                                                               : bundleFiles(bundles, options.plugins);
        if (o->seed.empty()) {
            v.seed = std::random_device{}();
        } else {
            auto r = std::from_chars(o->seed.data(), o->seed.data() + o->seed.size(), v.seed);
            // from_chars stops at the first character it cannot use, so the end is compared too:
            // 12x reads as 12 but stops one short and is refused.
            if (r.ec != std::errc() || r.ptr != o->seed.data() + o->seed.size())
                throw UsageError("--seed: " + quotedText(o->seed) + " is not a whole number from 0 to 18446744073709551615");
        }
        v.repeat = o->repeat;
        v.budgetSeconds = o->budget;
        ValidationReport report = validateBundles(files, v);
        if (!macros.empty()) {
            // Macros are checked against the loaded patches, so the registry is needed only when
            // there is a macro.
            const PatchRegistry registry = loadRegistry(options);
            for (const std::string& file : macros) report.bundles.push_back(validateMacro(file, registry, v));
        }
        emit("", o->json ? report.json() : report.text());
        if (!report.passed())
            throw EvaluationError("validation failed: " + std::to_string(report.failureCount()) + " of " +
                                  std::to_string(report.checkCount()) + " checks");
    });
}

}  // namespace quor::tool

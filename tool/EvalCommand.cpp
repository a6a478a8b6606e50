// quor eval PATCH [PORT=VALUE ...]: runs one patch once and writes its output.
#include <cmath>
#include <filesystem>
#include <optional>

#include "host/core/HostError.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/output/OutputFile.h"
#include "host/output/Writers.h"
#include "tool/Commands.h"

namespace quor::tool {

namespace {

struct EvalOptions {
    std::string patch;
    std::vector<std::string> assignments;
    std::optional<double> time;
    std::string format = "text";
    std::string output;
};

}  // namespace

void addEvalCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("eval", "Run one patch once and write its output");
    auto o = std::make_shared<EvalOptions>();
    cmd->add_option("PATCH", o->patch, "Patch, by class name or display name")->required();
    cmd->add_option("PORT=VALUE", o->assignments,
                    "Input values, ports named by key or display name; menus take an index or a label; "
                    "structures take inline JSON or @FILE");
    addNumberOption(cmd, "-t,--time", o->time, "Composition time in seconds (default 0)");
    cmd->add_option("-f,--format", o->format, "Output format: text, json, csv, ply or obj")
        ->check(CLI::IsMember({"text", "json", "csv", "ply", "obj"}));
    cmd->add_option("-o,--output", o->output, "Write to FILE instead of standard output (- for standard output)")
        ->check(notEmpty("a file name, or - for standard output"));
    cmd->callback([&options, o] {
        const OutputFormat format = parseOutputFormat(o->format);
        const double time = o->time.value_or(0.0);
        if (!std::isfinite(time)) throw UsageError("--time must be a finite number");
        PatchRegistry registry = loadRegistry(options);
        PatchInstance instance(registry.get(o->patch));
        std::vector<std::string> warnings;
        assignAll(instance, o->assignments, std::filesystem::current_path(), warnings);
        printWarnings(options, warnings);
        OutputFile out(o->output.empty() ? "-" : o->output);
        instance.execute(time);
        if (instance.output() == nullptr) throw EvaluationError(instance.name() + ": published no output");
        warnings.clear();
        writeStructure(
            instance.output(), format, [&](std::string_view text) { out.write(text); }, &warnings);
        printWarnings(options, warnings);
        out.commit();
    });
}

}  // namespace quor::tool

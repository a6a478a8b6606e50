// quor eval PATCH [PORT=VALUE ...]: runs one patch once and writes its output.
#include <filesystem>

#include "host/core/HostError.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/output/Writers.h"
#include "tool/Commands.h"

namespace quor::tool {

namespace {

struct EvalOptions {
    std::string patch;
    std::vector<std::string> assignments;
    double time = 0;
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
    cmd->add_option("-t,--time", o->time, "Composition time in seconds (default 0)");
    cmd->add_option("-f,--format", o->format, "Output format: text, json, csv, ply or obj")
        ->check(CLI::IsMember({"text", "json", "csv", "ply", "obj"}));
    cmd->add_option("-o,--output", o->output, "Write to FILE instead of standard output");
    cmd->callback([&options, o] {
        const OutputFormat format = parseOutputFormat(o->format);
        PatchRegistry registry = loadRegistry(options);
        const PatchClass& patchClass = registry.get(o->patch);
        PatchInstance instance(patchClass);
        std::vector<std::string> warnings;
        for (const std::string& text : o->assignments) {
            Assignment a = splitAssignment(text);
            assignFromText(instance, patchClass.port(a.port), a.value, std::filesystem::current_path(), warnings);
        }
        printWarnings(options, warnings);
        instance.execute(o->time);
        if (instance.output() == nullptr) throw EvaluationError(instance.name() + ": published no output");
        emit(o->output, formatStructure(instance.output(), format));
    });
}

}  // namespace quor::tool

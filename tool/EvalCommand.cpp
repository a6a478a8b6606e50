// quor eval PATCH [PORT=VALUE ...]: runs one patch once and writes its output.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/core/MemberCounts.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/output/ColourMap.h"
#include "host/output/NonFiniteMembers.h"
#include "host/output/OutputFile.h"
#include "host/output/PlyFile.h"
#include "host/output/Writers.h"
#include "platform/ShortestText.h"
#include "tool/Commands.h"

namespace quor::tool {

namespace {

struct EvalOptions {
    std::string patch;
    std::vector<std::string> assignments;
    std::optional<double> time;
    std::string format = "text";
    std::string output;
    std::string ply;
    std::string colormap;
};

}  // namespace

void addEvalCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("eval", "Run one patch once and write its output");
    // The parser writes into these fields and the callback reads them after this function has
    // returned, so the callback's copy of the shared_ptr keeps them alive. The GlobalOptions are
    // captured by reference and must outlive the parse.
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
    cmd->add_option("--ply", o->ply, "PLY encoding: ascii (default) or binary (binary_little_endian 1.0)")
        ->check(CLI::IsMember({"ascii", "binary"}));
    cmd->add_option("--colormap", o->colormap, "Colour PLY vertices by Z over the output's range: " + colourMapNames());
    cmd->callback([&options, o] {
        const OutputFormat format = parseOutputFormat(o->format);
        const PlyStyle plyStyle = plyStyleOf(o->ply, o->colormap, format);
        // A name that was not given and "-" both mean standard output here. Only a terminal is
        // refused: with standard output redirected or piped, isatty(1) is 0 and the bytes go
        // through.
        if (plyStyle.binary && (o->output.empty() || o->output == "-") && ::isatty(1))
            throw UsageError("--ply binary writes bytes, not text: give -o FILE or redirect standard output");
        const double time = o->time.value_or(0.0);
        // NaN and both infinities are refused here, before the registry is loaded.
        if (!std::isfinite(time)) throw UsageError("--time must be a finite number");
        PatchRegistry registry = loadRegistry(options);
        PatchInstance instance(registry.get(o->patch));
        std::vector<std::string> warnings;
        if (auto w = movingTimeWarning(time, {&instance.patchClass()}, "--time " + shortestText(time)))
            warnings.push_back(std::move(*w));
        // The values are assigned before the member counts are compared on the next line, since
        // the comparison looks at what the instance then holds. Both kinds of warning are printed
        // before execute(), so they are seen even when the evaluation throws.
        assignAll(instance, o->assignments, std::filesystem::current_path(), warnings);
        if (std::optional<std::string> w = unequalMemberCounts(instance)) warnings.push_back(std::move(*w));
        printWarnings(options, warnings);
        checkNotAnInput(o->output, o->output, "");
        // The output is opened here but committed only as the last step. When execute() or a
        // writer throws, control leaves the callback without reaching commit().
        OutputFile out(o->output.empty() ? "-" : o->output);
        instance.execute(time);
        if (instance.output() == nullptr) throw EvaluationError(instance.name() + ": published no output");
        // These warnings have been printed already. Clearing them lets the same vector collect the
        // writer's warnings without printing the first ones twice.
        warnings.clear();
        const TextSink sink = [&](std::string_view text) { out.write(text); };
        if (format == OutputFormat::Ply) {
            writePly(instance.output(), plyStyle, sink, &warnings);
        } else {
            writeStructure(instance.output(), format, sink, &warnings);
        }
        // The point-cloud writers name non-finite coordinates themselves.
        if (format != OutputFormat::Ply && format != OutputFormat::Obj) {
            // Text, JSON and CSV output get this separate look at the structure; for the
            // point-cloud formats it would report the same members twice.
            NonFiniteMembers check;
            check.add(0, time, instance.name(), instance.output());
            for (std::string& w : check.warnings()) warnings.push_back(std::move(w));
        }
        printWarnings(options, warnings);
        out.commit();
    });
}

}  // namespace quor::tool

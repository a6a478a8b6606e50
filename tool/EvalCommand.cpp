// quor eval PATCH [PORT=VALUE ...]: runs one patch once and writes its output.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "host/core/FrameTimes.h"
#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/MemberCounts.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/output/ColourMap.h"
#include "host/output/NonFiniteMembers.h"
#include "host/output/OutputFile.h"
#include "host/output/PlyFile.h"
#include "host/output/Writers.h"
#include "host/core/QuotedText.h"
#include "platform/ShortestText.h"
#include "tool/Commands.h"

namespace quor::tool {

namespace {

// Evaluates one patch at a single time and writes what it outputs in the chosen format. The
// command's callback checks the options and loads the registry, then takes one of two paths: a
// patch the registry finds is instantiated and executed directly, while a macro file goes to
// evalMacro, which has macroRun wrap it in a composition and evaluates that. Both paths assign
// inputs and print the first warnings before opening the output, then run, write, print the
// remaining warnings and commit. The commit comes last, so an exception on the way leaves without
// it.
struct EvalOptions {
    std::string patch;
    std::vector<std::string> assignments;
    std::optional<double> time;
    std::string format = "text";
    std::string output;
    std::string ply;
    std::string colormap;
};

// "quor eval FILE.json": the macro file used once, its "PORT=VALUE"s as
// constants of the use, evaluated as quor run evaluates a composition.
struct MacroRun {
    Composition composition;
    // Null while the composition is being built; macroRun fills it before returning, so evalMacro
    // uses it without a check.
    std::unique_ptr<Evaluator> evaluator;
};

// Reads the macro, collects the PORT=VALUE words into a JSON object under their port keys, and
// builds a document that uses the macro once with that object as its inputs. Reading that document
// back as a composition lets the inputs take the same way as those written in a file.
MacroRun macroRun(const std::string& file, const std::vector<std::string>& assignments, const PatchRegistry& registry,
                  std::vector<std::string>& warnings) {
    const std::filesystem::path path(file);
    const Composition macro = readComposition(path, registry);
    const PatchClass macroClass = macroPatchClass(macro);
    Json inputs = Json::object();
    for (const std::string& text : assignments) {
        const Assignment a = splitAssignment(text);
        const PortInfo& port = macroClass.port(a.port);
        if (!port.isInput()) throw UsageError(quotedText(a.port) + " is an output of " + macroClass.displayName + " and takes no value");
        // Compared by key, not by the text typed, so naming a port once by key and once by display
        // name also counts as twice.
        if (inputs.contains(port.key)) throw UsageError(port.key + " is given twice");
        // Plain values go in as the text typed: 0.5 becomes the JSON string "0.5", and making a
        // number or menu choice of it is left to the reading of the document.
        if (port.kind != QCPortKind::StructureIn) {
            inputs[port.key] = a.value;
        } else if (a.value.size() > 1 && a.value[0] == '@' && a.value != "@-") {
            // Named from the working folder; the use reads it from the macro's folder.
            inputs[port.key] = "@" + std::filesystem::absolute(a.value.substr(1)).lexically_normal().string();
        } else if (a.value == "@-") {
            // Kept as it is: the branch above would make it an absolute path to a file called "-"
            // in the working folder.
            inputs[port.key] = a.value;
        } else {
            // Inline JSON. A lone "@" ends here too, since a file name needs at least one
            // character after the sign.
            inputs[port.key] = parseJson(a.value, port.key);
        }
    }
    // For noise.json the use is called noise; a path without a file name, such as one ending in a
    // slash, gives an empty stem and falls back to "macro".
    const std::string useName = path.stem().string().empty() ? "macro" : path.stem().string();
    Json document = macroUseDocument(useName, path.filename().string(), macro, std::move(inputs));
    // The document stands beside the macro file, so the reference is its name.
    MacroRun run{compositionFromJson(document, path.parent_path() / "quor eval", registry), nullptr};
    run.evaluator = std::make_unique<Evaluator>(run.composition, warnings);
    return run;
}

// Evaluates the macro's composition once. A single published output is streamed by its writer
// straight to the file; several are gathered in one string, each under its name, and written
// together after the loop.
void evalMacro(const GlobalOptions& options, const EvalOptions& o, OutputFormat format, const PlyStyle& plyStyle,
               double time, const PatchRegistry& registry) {
    std::vector<std::string> warnings;
    MacroRun run = macroRun(o.patch, o.assignments, registry, warnings);
    // The time warning looks at the classes of all patches in the composition, not just at the
    // file named on the command line.
    std::vector<const PatchClass*> classes;
    for (const CompositionPatch& p : run.composition.patches) classes.push_back(p.patchClass);
    if (auto w = movingTimeWarning(time, classes, "--time " + shortestText(time))) warnings.push_back(std::move(*w));
    printWarnings(options, warnings);
    const std::size_t count = run.composition.outputs.size();
    // Only text and JSON can put several outputs under names. The count is known from the
    // composition, so the other formats are refused before anything is opened or evaluated.
    if (count > 1 && format != OutputFormat::Text && format != OutputFormat::Json) {
        std::string names;
        for (const CompositionPort& out : run.composition.outputs) names += (names.empty() ? "" : ", ") + out.text;
        throw UsageError(o.patch + " publishes " + std::to_string(count) + " outputs (" + names +
                         "); --format " + o.format + " writes one: use text or json, or quor run");
    }
    checkNotAnInput(o.output, o.output, "");
    OutputFile out(o.output.empty() ? "-" : o.output);
    run.evaluator->evaluate(time);
    UnequalMemberCounts counts;
    // The evaluator is asked after evaluate, when the patches have run, unlike the single-patch
    // path, which checks its assigned inputs before running.
    printWarnings(options, counts.check(*run.evaluator, run.composition.patches.size()));
    // These were printed above. The vector is used again for the writers' warnings, and without
    // clearing it the last printWarnings would repeat the first ones.
    warnings.clear();
    const TextSink sink = [&](std::string_view text) { out.write(text); };
    NonFiniteMembers check;
    std::string text;
    const auto outputs = run.evaluator->outputs();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& output = outputs[i];
        // With several outputs nothing has reached the sink yet, so a missing one stops the
        // command before any of the others is written.
        if (output.value == nullptr) throw EvaluationError(output.name + ": published no output");
        check.add(0, time, output.name, output.value);
        if (count == 1) {
            // PLY has its own call because only it takes the encoding and colour style.
            if (format == OutputFormat::Ply)
                writePly(output.value, plyStyle, sink, &warnings);
            else
                writeStructure(output.value, format, sink, &warnings);
        } else if (format == OutputFormat::Json) {
            // Two outputs A and B come out as {"A": ..., then a new line and "B": ...}. The first
            // round opens the object, the later ones put the comma, and the brace after the loop
            // closes it.
            text += i == 0 ? "{" : ",\n";
            appendJsonString(text, output.name);
            text += ": ";
            appendJson(text, output.value);
        } else {
            text += output.name + ":\n";
            appendText(text, output.value);
        }
    }
    if (count > 1 && format == OutputFormat::Json) text += "}\n";
    // Empty when there is one output, which its writer has already sent to the sink.
    if (!text.empty()) sink(text);
    if (format != OutputFormat::Ply && format != OutputFormat::Obj)
        for (std::string& w : check.warnings()) warnings.push_back(std::move(w));
    printWarnings(options, warnings);
    out.commit();
}

}  // namespace

// Registers the options and a callback that does the work once they are parsed. The callback
// refers to options without copying it, so the caller must keep that object alive until parsing is
// over.
void addEvalCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("eval", "Run one patch once and write its output");
    // Shared, because the parser fills these fields and runs the callback after this function has
    // returned; the callback's copy of the pointer keeps them alive.
    auto o = std::make_shared<EvalOptions>();
    cmd->add_option("PATCH", o->patch, "Patch, by class name or display name, or a composition file (FILE.json) used as a macro")->required();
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
        // The options are checked from here to the test of the time, ahead of loadRegistry, so a
        // wrong one is reported without loading bundles.
        const PlyStyle plyStyle = plyStyleOf(o->ply, o->colormap, format);
        // Only a terminal is refused: with standard output redirected to a file or pipe, isatty(1)
        // is 0 and the bytes go through.
        if (plyStyle.binary && (o->output.empty() || o->output == "-") && ::isatty(1))
            throw UsageError("--ply binary writes bytes, not text: give -o FILE or redirect standard output");
        const double time = o->time.value_or(0.0);
        // Number parsing can yield nan or inf, which the patch would otherwise receive as its
        // time.
        if (!std::isfinite(time)) throw UsageError("--time must be a finite number");
        PatchRegistry registry = loadRegistry(options);
        // The registry comes first, so a patch whose name looks like a macro file still wins. A
        // name that is neither goes on to registry.get below.
        if (registry.find(o->patch) == nullptr && namesMacroFile(o->patch)) {
            evalMacro(options, *o, format, plyStyle, time, registry);
            return;
        }
        PatchInstance instance(registry.get(o->patch));
        std::vector<std::string> warnings;
        if (auto w = movingTimeWarning(time, {&instance.patchClass()}, "--time " + shortestText(time)))
            warnings.push_back(std::move(*w));
        assignAll(instance, o->assignments, std::filesystem::current_path(), warnings);
        if (std::optional<std::string> w = unequalMemberCounts(instance)) warnings.push_back(std::move(*w));
        printWarnings(options, warnings);
        checkNotAnInput(o->output, o->output, "");
        OutputFile out(o->output.empty() ? "-" : o->output);
        instance.execute(time);
        // Every output port of the patch: one is written alone, several each
        // under its name, as quor run writes a composition's outputs.
        std::vector<std::pair<std::string, const NSObject*>> outputs;
        // An instance called Noise with outputs X and Y gives Noise.X and Noise.Y; a lone output
        // is renamed to plain Noise below.
        for (const PortInfo& p : instance.patchClass().ports)
            if (!p.isInput()) outputs.emplace_back(instance.name() + "." + p.displayName, instance.output(p));
        if (outputs.size() == 1) outputs[0].first = instance.name();
        // Covers a patch without output ports and a lone output left null. Among several outputs a
        // null one is caught in the loop, under its own port name.
        if (outputs.empty() || (outputs.size() == 1 && outputs[0].second == nullptr))
            throw EvaluationError(instance.name() + ": published no output");
        // On this path the count is checked after the patch has run and the output is open; the
        // throw still comes before anything is written or committed.
        if (outputs.size() > 1 && format != OutputFormat::Text && format != OutputFormat::Json) {
            std::string names;
            for (const auto& [name, value] : outputs) names += (names.empty() ? "" : ", ") + name;
            throw UsageError(instance.name() + " publishes " + std::to_string(outputs.size()) + " outputs (" + names +
                             "); --format " + o->format + " writes one: use text or json");
        }
        warnings.clear();
        const TextSink sink = [&](std::string_view text) { out.write(text); };
        NonFiniteMembers check;
        std::string text;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const auto& [name, value] = outputs[i];
            if (value == nullptr) throw EvaluationError(name + ": published no output");
            check.add(0, time, name, value);
            if (outputs.size() == 1) {
                if (format == OutputFormat::Ply)
                    writePly(value, plyStyle, sink, &warnings);
                else
                    writeStructure(value, format, sink, &warnings);
            } else if (format == OutputFormat::Json) {
                text += i == 0 ? "{" : ",\n";
                appendJsonString(text, name);
                text += ": ";
                appendJson(text, value);
            } else {
                text += name + ":\n";
                appendText(text, value);
            }
        }
        if (outputs.size() > 1 && format == OutputFormat::Json) text += "}\n";
        if (!text.empty()) sink(text);
        // The point-cloud writers name non-finite coordinates themselves.
        if (format != OutputFormat::Ply && format != OutputFormat::Obj)
            for (std::string& w : check.warnings()) warnings.push_back(std::move(w));
        printWarnings(options, warnings);
        out.commit();
    });
}

}  // namespace quor::tool

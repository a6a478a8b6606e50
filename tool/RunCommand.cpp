// quor run COMPOSITION: evaluates a composition at one time or at a sequence
// of frame times and writes the published outputs.
#include <sys/stat.h>

#include <optional>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/output/OutputFile.h"
#include "host/output/Writers.h"
#include "tool/Commands.h"
#include "tool/Progress.h"

namespace quor::tool {

namespace {

struct RunOptions {
    std::string composition;
    std::optional<double> time, duration, fps;
    std::string format = "text";
    std::string output;
};

// Refuses an output that would overwrite the composition being run.
void checkNotTheComposition(const std::string& output, const std::string& composition) {
    struct stat in {
    }, out{};
    if (composition == "-" || output.empty() || output == "-") return;
    if (::stat(composition.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0) return;
    if (S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw UsageError("-o " + output + " is the composition " + composition + " itself");
}

std::string csvRecord(double time, const std::vector<Evaluator::Output>& outputs, CsvRecordLayout& layout) {
    std::vector<NamedStructure> named;
    for (const auto& o : outputs) named.emplace_back(o.name, o.value);
    std::string out;
    appendCsvRecord(out, time, named, layout);
    return out;
}

std::string jsonRecord(double time, const std::vector<Evaluator::Output>& outputs, bool pretty) {
    std::string out = "{\"time\": ";
    appendJsonNumber(out, time);
    for (const auto& o : outputs) {
        out += pretty ? ",\n" : ", ";
        appendJsonString(out, o.name);
        out += ": ";
        appendJson(out, o.value, pretty ? 0 : -1);
    }
    out += pretty ? "\n}\n" : "}\n";
    return out;
}

std::string textRecord(double time, const std::vector<Evaluator::Output>& outputs, bool sequence) {
    std::string out;
    if (sequence) {
        out += "time ";
        appendJsonNumber(out, time);
        out += "\n";
    }
    for (const auto& o : outputs) {
        if (outputs.size() > 1 || sequence) out += o.name + ":\n";
        appendText(out, o.value);
    }
    return out;
}

}  // namespace

void addRunCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("run", "Evaluate a composition at one time or over a sequence of frames");
    auto o = std::make_shared<RunOptions>();
    cmd->add_option("COMPOSITION", o->composition, "Composition file (JSON), or - for standard input")->required();
    addNumberOption(cmd, "-t,--time", o->time, "Evaluate once at this time in seconds (default 0)");
    addNumberOption(cmd, "-d,--duration", o->duration, "Evaluate frames over this many seconds (with --fps)");
    addNumberOption(cmd, "--fps", o->fps, "Frames per second (with --duration)");
    cmd->add_option("-f,--format", o->format,
                    "Output format: text, json (JSON Lines for a sequence), csv (with a time column), ply or obj")
        ->check(CLI::IsMember({"text", "json", "csv", "ply", "obj"}));
    cmd->add_option("-o,--output", o->output, "Write to FILE instead of standard output (- for standard output)");
    cmd->callback([&options, o] {
        const OutputFormat format = parseOutputFormat(o->format);
        const std::vector<double> times = frameTimes(o->time, o->duration, o->fps);
        const bool sequence = o->duration.has_value();
        PatchRegistry registry = loadRegistry(options);
        Composition composition = readComposition(o->composition, registry);
        if ((format == OutputFormat::Ply || format == OutputFormat::Obj) &&
            (sequence || composition.outputs.size() != 1))
            throw UsageError("--format " + o->format + " writes one point cloud: use one time and one output");
        std::vector<std::string> warnings;
        Evaluator evaluator(composition, warnings);
        printWarnings(options, warnings);

        checkNotTheComposition(o->output, o->composition);
        // Frames stream into the file as they are made; it replaces the old
        // file only when the whole run succeeded.
        OutputFile sink(o->output.empty() ? "-" : o->output);
        Progress progress(times.size(), "frames");
        CsvRecordLayout csvLayout;
        for (std::size_t k = 0; k < times.size(); ++k) {
            evaluator.evaluate(times[k]);
            const auto outputs = evaluator.outputs();
            for (const auto& out : outputs)
                if (out.value == nullptr) throw EvaluationError(out.name + ": published no output");
            switch (format) {
                case OutputFormat::Text:
                    sink.write(textRecord(times[k], outputs, sequence));
                    break;
                case OutputFormat::Json:
                    sink.write(jsonRecord(times[k], outputs, !sequence));
                    break;
                case OutputFormat::Csv:
                    sink.write(csvRecord(times[k], outputs, csvLayout));
                    break;
                case OutputFormat::Ply:
                case OutputFormat::Obj:
                    warnings.clear();
                    writeStructure(
                        outputs.front().value, format, [&](std::string_view text) { sink.write(text); }, &warnings);
                    printWarnings(options, warnings);
                    break;
            }
            progress.advance(k + 1);
        }
        progress.finish();
        sink.commit();
    });
}

}  // namespace quor::tool

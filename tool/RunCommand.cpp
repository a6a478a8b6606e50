// quor run COMPOSITION: evaluates a composition at one time or at a sequence
// of frame times and writes the published outputs.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdio>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/core/MemberCounts.h"
#include "host/output/ColourMap.h"
#include "host/output/FrameRange.h"
#include "host/output/NonFiniteMembers.h"
#include "host/output/NumericTable.h"
#include "host/output/OscSender.h"
#include "host/output/OutputFile.h"
#include "host/output/PlyFile.h"
#include "host/output/FrameRecord.h"
#include "host/output/Writers.h"
#include "platform/NSNumber.h"
#include "platform/ShortestText.h"
#include "tool/Commands.h"
#include "tool/FramePattern.h"
#include "tool/LivePacing.h"
#include "tool/Progress.h"
#include "tool/SeamlessLoop.h"

namespace quor::tool {

namespace {

// Filled by the command-line parser and read by the callback once parsing is done. An empty
// output, frames, ply or colormap means the option was not given. The three Given flags tell a
// typed value from a default, which the value alone cannot do for format: "text" may be either.
struct RunOptions {
    std::string composition;
    std::optional<double> time, duration, fps;
    std::string format = "text";
    std::string output;
    std::string frames;
    std::optional<double> loop;
    std::string ply;
    std::string colormap;
    bool realtime = false;
    std::string osc;
    bool formatGiven = false, outputGiven = false, oscGiven = false;
};

// The outputs of a frame: the evaluator's, or with --loop the crossfade of
// two evaluators' at u = t mod T and u - T.
class FrameOutputs {
public:
    // With a loop period a second evaluator and the crossfade are built as well; without one both
    // pointers stay null and at() takes its short path. The options are kept by reference, so they
    // must outlive this object.
    FrameOutputs(const Composition& composition, const PatchRegistry& registry, std::optional<double> loop,
                 std::vector<std::string>& warnings, const GlobalOptions& options)
        : options_(options), patches_(composition.patches.size()), now_(composition, warnings) {
        if (!loop) return;
        std::vector<std::string> again;  // the second evaluator warns as the first did
        before_ = std::make_unique<Evaluator>(composition, again);
        loop_ = std::make_unique<SeamlessLoop>(registry, *loop);
    }

    // Both evaluators are checked before blend() sees their values. The blended values point to
    // objects held by loop_, and the next call replaces the numbers among them, so a caller has to
    // finish with one frame before it asks for the next.
    std::vector<Evaluator::Output> at(double time) {
        if (!loop_) return checked(evaluate(now_, time), now_);
        // With T = 4 and t = 5 the first evaluator runs at 1, the second at -3, and the weight is
        // 0.25.
        const SeamlessLoop::Times times = loop_->timesFor(time);
        const std::vector<Evaluator::Output> now = checked(evaluate(now_, times.now), now_);
        const std::vector<Evaluator::Output> before = checked(evaluate(*before_, times.before), *before_);
        std::vector<Evaluator::Output> blended;
        // The two evaluators come from the same composition, so index i is the same output in both
        // lists. The index also picks the crossfade state that blend() keeps for that output.
        for (std::size_t i = 0; i < now.size(); ++i)
            blended.push_back({now[i].name, loop_->blend(i, now[i].value, before[i].value, times, now[i].name)});
        return blended;
    }

private:
    static std::vector<Evaluator::Output> evaluate(Evaluator& evaluator, double time) {
        evaluator.evaluate(time);
        return evaluator.outputs();
    }
    // The outputs of a frame, each published, with a warning the first time
    // a patch's structure inputs differ in count.
    std::vector<Evaluator::Output> checked(std::vector<Evaluator::Output> outputs, const Evaluator& evaluator) {
        // The record writers and the crossfade take these values as they come, so a missing one
        // has to end the run here, with the output's name in the message.
        for (const auto& out : outputs)
            if (out.value == nullptr) throw EvaluationError(out.name + ": published no output");
        printWarnings(options_, counts_.check(evaluator, patches_));
        // A wire's number or index that had to change: the first time, once per wire.
        std::vector<std::string> wires;
        // insert().second is true only for a wire not seen before. A wire that changes its number
        // on every frame therefore warns once in the whole run.
        for (const Evaluator::WireWarning& w : evaluator.wireWarnings())
            if (wireWarned_.insert(w.wire).second) wires.push_back(w.text);
        printWarnings(options_, wires);
        return outputs;
    }

    const GlobalOptions& options_;
    std::size_t patches_;
    // Shared by both evaluators, as is the set of warned wires, so a looped run does not treat
    // each evaluator as new.
    UnequalMemberCounts counts_;
    std::set<std::size_t> wireWarned_;
    Evaluator now_;
    // Null unless --loop was given. It is a separate evaluator so that each one follows its own
    // sequence of times instead of jumping between u and u - T within a frame.
    std::unique_ptr<Evaluator> before_;
    std::unique_ptr<SeamlessLoop> loop_;
};

// The caller passes one layout through the whole run, so what appendCsvRecord keeps there carries
// over from one record to the next.
std::string csvRecord(double time, const std::vector<Evaluator::Output>& outputs, CsvRecordLayout& layout) {
    std::vector<NamedStructure> named;
    for (const auto& o : outputs) named.emplace_back(o.name, o.value);
    std::string out;
    appendCsvRecord(out, time, named, layout);
    return out;
}

// A lone output at a single time is printed bare. Several outputs each get a "name:" line, and in
// a sequence even a lone output gets one, below the "time" line that opens the record.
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

// The structures of a frame as plain numbers for OSC; the tables keep the
// numbers alive.
std::vector<OscOutput> oscOutputs(const std::vector<Evaluator::Output>& outputs, std::vector<NumericTable>& tables) {
    // This drops the previous frame's numbers, so the OscOutput list made from them must no longer
    // be in use.
    tables.clear();
    std::vector<OscOutput> plain;
    // At most one table is added per output, so with this room set aside push_back never
    // reallocates. Without it a later table could move the earlier ones while the entries in plain
    // still refer to them.
    tables.reserve(outputs.size());
    for (const auto& out : outputs) {
        // A single number skips the table. An unsigned integer stays an integer instead of passing
        // through double, which could not hold every value above 2^53 exactly.
        if (const auto* n = as<NSNumber>(out.value)) {
            OscOutput scalar{out.name, {}, 0, {}};
            if (n->kind() == NSNumber::Kind::UnsignedInteger) {
                scalar.scalar = OscOutput::Scalar::Index;
                scalar.index = n->unsignedIntegerValue();
            } else {
                scalar.scalar = OscOutput::Scalar::Number;
                scalar.number = n->doubleValue();
            }
            plain.push_back(std::move(scalar));
            continue;
        }
        tables.push_back(numericTable(out.value));
        const NumericTable& t = tables.back();
        plain.push_back({out.name, t.columns, t.rows(), t.values});
    }
    return plain;
}

// The summary a live run ends with, on standard error.
std::string liveSummaryLine(const LiveSummary& summary, const OscSender* sender) {
    auto frames = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    std::string line = "quor: live: " + frames(summary.shown) + (sender ? " sent, " : " shown, ") +
                       std::to_string(summary.skipped) + " skipped as late";
    if (summary.notTaken)
        line += ", " + std::to_string(summary.notTaken) + " skipped as the receiver was not reading";
    if (summary.notWhole) line += ", " + std::to_string(summary.notWhole) + " not sent whole";
    if (summary.signal != 0) line += " (interrupted)";
    if (sender && !sender->tcp() && summary.shown > 0)
        line += "; UDP does not tell whether they arrived whole (docs/osc.md: the receive buffer a frame needs)";
    return line;
}

// --realtime: frames on the wall clock, sent over OSC or written to standard
// output as JSON Lines, then a summary of what was shown and skipped. A run
// ended by SIGINT or SIGTERM prints its summary, keeps any old output file
// and then ends by that signal.
void runLive(const RunOptions& o, const GlobalOptions& options, const Composition& composition,
             const PatchRegistry& registry) {
    if (!o.fps) throw UsageError("--realtime needs --fps, and --duration unless it runs until interrupted");
    if (o.time) throw UsageError("--realtime runs frames on the clock; --time gives a single frame");
    // The Given flags are tested because format is "text" even when nobody asked for it.
    if (o.oscGiven && (o.formatGiven || o.outputGiven))
        throw UsageError("--osc sends the frames; --format and --output write them, and cannot go with it");
    // The default "text" passes and JSON Lines are written all the same, but a typed --format text
    // is refused.
    if (!o.oscGiven && o.formatGiven && o.format != "json")
        throw UsageError("--realtime writes JSON Lines to standard output: --format " + o.format +
                         " is not paced; use --osc to send the frames");
    // Without --duration the run has no end, unless a frame range gives one.
    FrameRange range = o.frames.empty() ? FrameRange{} : parseFrameRange(o.frames);
    // Empty means that the run goes on until it is interrupted.
    std::optional<std::size_t> last;
    if (o.duration) range = clampFrameRange(range, frameTimes(std::nullopt, o.duration, o.fps).size());
    // A last frame that still has its default value counts as open. So --frames 0..9 ends the run
    // at frame 9 even without --duration, while a range with no end of its own leaves it endless.
    if (o.duration || range.last != FrameRange{}.last) last = range.last;

    std::unique_ptr<OscSender> sender;
    if (o.oscGiven) {
        sender = std::make_unique<OscSender>(o.osc);
        // A receiver that goes away shows as a failed send, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
    }
    std::vector<std::string> warnings;
    FrameOutputs frames(composition, registry, o.loop, warnings, options);
    printWarnings(options, warnings);
    // The warning is given the furthest time the run reaches. With --loop that is the period, as
    // both evaluators stay within -T and T. Otherwise it comes from the last frame: 119 at 60
    // frames per second is about 1.98 seconds. An endless run has no such time and gets no
    // warning.
    if (o.loop)
        printWarning(options, movingTimeWarning(*o.loop, patchClassesOf(composition), "--loop " + shortestText(*o.loop)));
    else if (last)
        printWarning(options, movingTimeWarning(static_cast<double>(*last) / *o.fps, patchClassesOf(composition),
                                                o.duration ? "--duration " + shortestText(*o.duration)
                                                           : "--frames " + o.frames));
    NonFiniteMembers nonFinite;
    std::unique_ptr<OutputFile> sink;
    // Exactly one of sender and sink exists, and the frame callback below relies on that when it
    // picks where to write.
    if (!sender) sink = std::make_unique<OutputFile>(o.output.empty() ? "-" : o.output);
    // Declared outside the callback so that the storage is reused, and so that a frame's numbers
    // live until send() has returned.
    std::vector<NumericTable> tables;
    const double fps = *o.fps;
    const std::function<bool()> stopped = [] { return liveStopRequested(); };
    LiveSummary summary = paceFrames(fps, range.first, last, [&](const LiveSlot& slot) {
        // The time comes from the frame number and not from the clock, so a skipped frame does not
        // shift later ones: frame 90 at 60 frames per second is 1.5 seconds however late it runs.
        const double time = static_cast<double>(slot.frame) / fps;
        const auto outputs = frames.at(time);
        for (const auto& out : outputs) nonFinite.add(slot.frame, time, out.name, out.value);
        if (!sender) {
            sink->write(jsonFrameRecord(time, outputs, false));
            return LiveFrame::Shown;
        }
        // UDP datagrams are spread over the first half of the frame's time,
        // leaving the rest to make the next frame.
        const auto now = std::chrono::steady_clock::now();
        // The clock is read after the frame was evaluated, so it is the remaining time that is
        // halved. If 10 ms are left until the next frame, the datagrams get 5 ms. TCP may use all
        // of it.
        const auto until = sender->tcp() ? slot.next : now + (slot.next - now) / 2;
        // Passing stopped lets an interrupt be noticed during a send as well as between frames.
        switch (sender->send(slot.frame, time, oscOutputs(outputs, tables), slot.due, until, stopped)) {
            case OscSender::Delivery::Sent:
                return LiveFrame::Shown;
            case OscSender::Delivery::Failed:
                return LiveFrame::NotWhole;
            case OscSender::Delivery::Skipped:
                break;
        }
        return LiveFrame::NotTaken;
    });
    // What a TCP receiver has not taken yet gets a short while more.
    if (sender && !sender->finish(std::chrono::steady_clock::now() + std::chrono::milliseconds(500), {}))
        ++summary.notWhole;
    // An interrupted run commits only a sink that writes in place, where the text has already gone
    // out. A sink that would replace a file is left uncommitted.
    if (sink && (summary.signal == 0 || sink->inPlace())) sink->commit();  // what went to a pipe stays
    if (!options.quiet) std::fprintf(stderr, "%s\n", liveSummaryLine(summary, sender.get()).c_str());
    printWarnings(options, nonFinite.warnings());
    if (summary.signal != 0) {
        // raise() can end the process without running destructors, so the sink has to be destroyed
        // and standard error flushed before it.
        sink.reset();  // the temporary file goes; an old output stays
        std::fflush(stderr);
        std::raise(summary.signal);
    }
}

}  // namespace

// The callback runs during parsing, after this function has returned. It holds the global options
// by reference, so the caller must keep them alive until then.
void addRunCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("run", "Evaluate a composition at one time or over a sequence of frames");
    // The options below are bound to the fields of this object. The callback's copy of the pointer
    // keeps it alive while the parser writes to them.
    auto o = std::make_shared<RunOptions>();
    cmd->add_option("COMPOSITION", o->composition, "Composition file (JSON), or - for standard input")->required();
    addNumberOption(cmd, "-t,--time", o->time, "Evaluate once at this time in seconds (default 0)");
    addNumberOption(cmd, "-d,--duration", o->duration, "Evaluate frames over this many seconds (with --fps)");
    addNumberOption(cmd, "--fps", o->fps, "Frames per second (with --duration)");
    CLI::Option* formatOption =
        cmd->add_option("-f,--format", o->format,
                        "Output format: text, json (JSON Lines for a sequence), csv (with a time column), ply or obj")
            ->check(CLI::IsMember({"text", "json", "csv", "ply", "obj"}));
    CLI::Option* outputOption =
        cmd->add_option("-o,--output", o->output,
                        "Write to FILE instead of standard output (- for standard output); with ply or obj a numbered "
                        "name (clouds/frame_%04d.ply) writes one file per frame")
            ->check(notEmpty("a file name, or - for standard output"));
    cmd->add_option("--frames", o->frames,
                    "Only frames FIRST..LAST (or FIRST.. to the end) of the sequence, keeping their numbers and times")
        ->check(notEmpty("FIRST..LAST or FIRST.."));
    addNumberOption(cmd, "--loop", o->loop,
                    "Loop seamlessly with this period in seconds: t mod T crossfaded with t mod T - T");
    cmd->add_option("--ply", o->ply, "PLY encoding: ascii (default) or binary (binary_little_endian 1.0)")
        ->check(CLI::IsMember({"ascii", "binary"}));
    cmd->add_option("--colormap", o->colormap, "Colour PLY vertices by Z over each frame's range: " + colourMapNames());
    cmd->add_flag("--realtime", o->realtime,
                  "Evaluate frames on the wall clock at --fps (for --duration, or until interrupted), skipping late "
                  "ones; JSON Lines to standard output unless --osc");
    CLI::Option* oscOption = cmd->add_option("--osc", o->osc,
                    "With --realtime, send each frame over OSC to osc.udp://HOST:PORT or "
                    "osc.tcp://HOST:PORT (see docs/osc.md)");
    // Checks that need only the options come first, so a bad combination is reported before
    // plug-ins are loaded or a composition is read. A usage error leaves by exception.
    cmd->callback([&options, o, formatOption, outputOption, oscOption] {
        o->formatGiven = formatOption->count() > 0;
        o->outputGiven = outputOption->count() > 0;
        o->oscGiven = oscOption->count() > 0;
        if (o->oscGiven && !o->realtime) throw UsageError("--osc sends frames live: add --realtime and --fps");
        if (o->realtime) {
            if (!o->ply.empty() || !o->colormap.empty())
                throw UsageError("--realtime writes JSON Lines or OSC, not PLY files");
            PatchRegistry registry = loadRegistry(options);
            const Composition composition = readComposition(o->composition, registry);
            checkNotAnInput(o->output, o->output, o->composition);
            runLive(*o, options, composition, registry);
            return;
        }
        const OutputFormat format = parseOutputFormat(o->format);
        const std::vector<double> times = frameTimes(o->time, o->duration, o->fps);
        const bool sequence = o->duration.has_value();
        if (!o->frames.empty() && !sequence)
            throw UsageError("--frames picks frames of a sequence: give --duration and --fps as for the whole run");
        // The range indexes times directly, so it is clamped to the number of frames there are.
        // Without --frames the default range selects the whole sequence.
        const FrameRange range =
            clampFrameRange(o->frames.empty() ? FrameRange{} : parseFrameRange(o->frames), times.size());
        // Both ends are included: 10..19 selects 10 frames.
        const std::size_t selected = range.last - range.first + 1;
        const bool cloud = format == OutputFormat::Ply || format == OutputFormat::Obj;
        const PlyStyle plyStyle = plyStyleOf(o->ply, o->colormap, format);
        // Only point clouds get a pattern. For text, JSON and CSV the output name is used as it
        // stands, even if it contains something like %04d.
        const FramePattern pattern(cloud ? o->output : std::string());
        // One selected frame may go to a plain name, so --frames 5..5 works without a number in
        // it.
        if (cloud && selected > 1 && !pattern.numbered())
            throw UsageError(std::to_string(selected) +
                             " frames make one point cloud each: give a numbered name such as -o "
                             "clouds/frame_%04d." +
                             o->format + " for one file per frame");
        // Only standard output can be a terminal here, so the test is made only when no file name
        // was given.
        if (plyStyle.binary && !pattern.numbered() && (o->output.empty() || o->output == "-") && ::isatty(1))
            throw UsageError("--ply binary writes bytes, not text: give -o FILE or redirect standard output");
        PatchRegistry registry = loadRegistry(options);
        Composition composition = readComposition(o->composition, registry);
        // The point-cloud branches below write outputs.front() alone and depend on this count
        // being exactly one.
        if (cloud && composition.outputs.size() != 1)
            throw UsageError("--format " + o->format + " writes one point cloud per frame: the composition has " +
                             std::to_string(composition.outputs.size()) + " outputs, publish one");
        std::vector<std::string> warnings;
        FrameOutputs frames(composition, registry, o->loop, warnings, options);
        printWarnings(options, warnings);
        // Times rise through a sequence, so the largest distance from zero lies at one end of the
        // range. The absolute value matters for a negative --time: -3 counts as 3.
        printWarning(options, o->loop ? movingTimeWarning(*o->loop, patchClassesOf(composition),
                                                            "--loop " + shortestText(*o->loop))
                                        : movingTimeWarning(std::max(std::fabs(times[range.first]),
                                                                     std::fabs(times[range.last])),
                                                            patchClassesOf(composition),
                                                            sequence ? "--duration " + shortestText(*o->duration)
                                                                     : "--time " + shortestText(times[0])));

        // Every file a numbered name gives is checked before the first is written.
        if (pattern.numbered())
            for (std::size_t k = range.first; k <= range.last; ++k)
                checkNotAnInput(o->output, pattern.fileFor(k), o->composition);
        else
            checkNotAnInput(o->output, o->output, o->composition);
        if (pattern.numbered()) {
            // One point cloud per frame, each file written whole.
            Progress progress(selected, "frames");
            // k is the frame's number in the whole sequence, so --frames 10..12 with
            // frame_%04d.ply writes frame_0010.ply to frame_0012.ply at the times of those frames.
            for (std::size_t k = range.first; k <= range.last; ++k) {
                const auto outputs = frames.at(times[k]);
                const std::filesystem::path file = pattern.fileFor(k);
                std::error_code ec;
                // The error code form does not throw, and a directory that already exists is not
                // an error.
                if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
                OutputFile sink(file);
                // The list is reused, so it has to be emptied or each frame would print the
                // earlier frames' warnings again.
                warnings.clear();
                const TextSink write = [&](std::string_view text) { sink.write(text); };
                if (format == OutputFormat::Ply)
                    writePly(outputs.front().value, plyStyle, write, &warnings);
                else
                    writeStructure(outputs.front().value, format, write, &warnings);
                // Each file is committed on its own, so a failure in a later frame leaves the
                // files before it complete.
                sink.commit();
                printWarnings(options, warnings);
                progress.advance(k - range.first + 1);
            }
            progress.finish();
            return;
        }
        // Frames stream into the file as they are made; it replaces the old
        // file only when the whole run succeeded.
        OutputFile sink(o->output.empty() ? "-" : o->output);
        Progress progress(selected, "frames");
        CsvRecordLayout csvLayout;
        NonFiniteMembers nonFinite;  // the point-cloud writers warn of their own
        for (std::size_t k = range.first; k <= range.last; ++k) {
            const auto outputs = frames.at(times[k]);
            if (!cloud)
                for (const auto& out : outputs) nonFinite.add(k, times[k], out.name, out.value);
            switch (format) {
                case OutputFormat::Text:
                    sink.write(textRecord(times[k], outputs, sequence));
                    break;
                case OutputFormat::Json:
                    // The last argument is true only for a single frame. A sequence passes false,
                    // as the live run does, to get JSON Lines.
                    sink.write(jsonFrameRecord(times[k], outputs, !sequence));
                    break;
                case OutputFormat::Csv:
                    sink.write(csvRecord(times[k], outputs, csvLayout));
                    break;
                case OutputFormat::Ply:
                case OutputFormat::Obj:
                    warnings.clear();
                    if (format == OutputFormat::Ply)
                        writePly(
                            outputs.front().value, plyStyle, [&](std::string_view text) { sink.write(text); },
                            &warnings);
                    else
                        writeStructure(
                            outputs.front().value, format, [&](std::string_view text) { sink.write(text); }, &warnings);
                    printWarnings(options, warnings);
                    break;
            }
            // Progress counts finished frames from 1, whatever the first frame's number: with a
            // range from 10, frame 10 reports 1.
            progress.advance(k - range.first + 1);
        }
        progress.finish();
        printWarnings(options, nonFinite.warnings());
        sink.commit();
    });
}

}  // namespace quor::tool

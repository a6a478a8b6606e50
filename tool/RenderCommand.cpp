// quor render (COMPOSITION | PATCH [PORT=VALUE ...]) -o OUT: draws the output
// structure as a picture, or one picture per frame time (numbered files or
// an animated GIF). All frames are evaluated before anything is drawn, so
// they share one set of bounds and one colour range and the drift shows;
// a long run evaluates its frames again as it draws them instead of holding
// them all.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "host/core/QuotedText.h"
#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "tool/FramePattern.h"
#include "host/core/FrameTimes.h"
#include "host/render/DrawingLibrary.h"
#include "host/render/FrameDrawer.h"
#include "host/render/FramePipeline.h"
#include "host/render/GifAnimation.h"
#include "host/render/GifWriter.h"
#include "host/core/HostError.h"
#include "host/core/MemberCounts.h"
#include "host/output/NumericTable.h"
#include "host/output/AvailableMemory.h"
#include "host/output/OutputFile.h"
#include "host/core/PatchInstance.h"
#include "host/render/PlotView.h"
#include "host/render/ProcessLimits.h"
#include "host/core/PortAssignment.h"
#include "host/output/FrameRange.h"
#include "host/output/PlyFile.h"
#include "host/output/Writers.h"
#include "tool/Progress.h"
#include "host/render/Renderer.h"
#include "host/render/VideoWriter.h"
#include "platform/ShortestText.h"
#include "tool/Commands.h"
#include "tool/SeamlessLoop.h"
#include "platform/NSDictionary.h"

namespace quor::tool {

namespace {

// Filled in while the command line is parsed and read by the callback. An empty string or an unset
// optional means that the option was not given, which the callback needs to know to refuse options
// that do not fit the chosen output.
struct RenderOptions {
    std::string source;
    std::vector<std::string> assignments;
    std::string output;
    std::string outputPort;
    std::optional<double> time, duration, fps;
    std::string view;
    std::string bounds;
    std::string background = "white";
    bool clean = false;
    unsigned jobs = 0;  // 0: the cores available
    std::uint64_t memory = 0;  // bytes for pictures in flight; 0: a quarter of the memory available
    std::string frames;
    std::optional<double> loop;
    std::string colormap;
    std::string ply;
    std::string container, codec;
    std::optional<double> quality;
    RenderStyle style;
};

// Points of the first pass kept for drawing: about 100 MB, or more where
// half the memory budget holds more.
constexpr std::size_t kKeptPoints = 4'000'000;

// The bytes that drawing one frame may hold at once, at most: the pixels
// being drawn and the encoded file (PNG); the pixels, their reduction to a
// palette and the encoded blocks (GIF); the drawing commands, which grow
// with the points (SVG, PDF).
std::uint64_t bytesPerFrame(PictureFormat format, const RenderStyle& style, std::size_t members) {
    // Each side is widened before the multiplication, so the product is formed in 64 bits. The
    // default 800 x 800 picture has 640,000 pixels and is counted as 5,120,000 bytes for PNG.
    const auto pixels = static_cast<std::uint64_t>(style.width) * static_cast<std::uint64_t>(style.height);
    switch (format) {
        case PictureFormat::Png:
            return 8 * pixels;
        case PictureFormat::Gif:
            return 12 * pixels;
        case PictureFormat::Svg:
        case PictureFormat::Pdf:
            break;
    }
    // For the vector formats the picture size does not matter: 1 MiB plus 512 bytes per member,
    // doubled when the polyline is drawn too. 1000 members with lines count as 1,048,576 +
    // 1,024,000 bytes.
    return (1u << 20) + 512 * static_cast<std::uint64_t>(members) * (style.lines ? 2 : 1);
}

// "512M", "2G", "1.5g", "100000": bytes, with an optional binary K, M, G or T.
std::uint64_t memorySize(const std::string& text) {
    std::string number = text;
    double scale = 1;
    if (!number.empty()) {
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(number.back())));
        // The unit's position gives its power of 1024: G is at index 2, so the scale is 2^30 and
        // "1.5g" becomes 1,610,612,736. A last character that is no unit stays in the number for
        // readNumber to judge.
        const std::string units = "KMGT";
        if (const auto at = units.find(unit); at != std::string::npos) {
            scale = std::ldexp(1.0, 10 * static_cast<int>(at + 1));
            number.pop_back();
        }
    }
    const std::optional<double> value = readNumber(number);
    // The comparisons are negated so that NaN is refused as well. The upper bound keeps the
    // conversion to an integer defined, and the lower one keeps 0 free to mean that no size was
    // given.
    if (!value || !(*value * scale >= 1) || !(*value * scale < 0x1p63))
        throw UsageError("--memory: \"" + (text.size() > 60 ? text.substr(0, 57) + "..." : text) +
                         "\" is not a size in bytes such as 512M or 2G");
    return static_cast<std::uint64_t>(*value * scale);
}

// A picture side in pixels: a whole number, held as an int for checkStyle
// to judge the range.
int side(const char* option, double v) {
    // NaN fails this comparison and is refused. Infinity passes it but falls to the range check
    // below, which must stay ahead of the conversion to int.
    if (!(v == std::floor(v))) throw UsageError(std::string(option) + ": a whole number of pixels is needed");
    if (v < RenderStyle::kMinSide || v > RenderStyle::kMaxSide)
        throw UsageError(std::string(option) + " " + shortestText(v) + ": a picture is " +
                         std::to_string(RenderStyle::kMinSide) + " to " + std::to_string(RenderStyle::kMaxSide) +
                         " pixels wide and high");
    return static_cast<int>(v);
}

// What is drawn: a patch's output or one of a composition's outputs.
class Source {
public:
    // Sources are owned and destroyed through pointers to this base class, so the destructor has
    // to be virtual.
    virtual ~Source() = default;
    // Evaluates at time and answers the structure to draw.
    virtual const NSDictionary* evaluate(double time) = 0;
    virtual std::string label() const = 0;
    // The value of the drawn patch's Seed input, when it has one.
    virtual std::optional<std::uint64_t> seed() const = 0;
    // The classes evaluated, to check the times they are given.
    virtual std::vector<const PatchClass*> classes() const = 0;
};

// Gives no seed when the patch has no port "Seed", or when that port is an output or not an index;
// the legend then leaves the seed out.
std::optional<std::uint64_t> seedOf(const PatchInstance& instance) {
    const PortInfo* port = instance.patchClass().findPort("Seed");
    if (port == nullptr || !port->isInput() || port->kind != QCPortKind::Index) return std::nullopt;
    return instance.value(*port).index;
}

class PatchSource : public Source {
public:
    PatchSource(const PatchClass& patchClass, const std::vector<std::string>& assignments,
                std::vector<std::string>& warnings)
        : instance_(patchClass) {
        if (patchClass.structureOutputPort() == nullptr)
            throw UsageError(patchClass.displayName + " publishes no structure to draw; render draws structure outputs");
        assignAll(instance_, assignments, std::filesystem::current_path(), warnings);
        if (std::optional<std::string> w = unequalMemberCounts(instance_)) warnings.push_back(std::move(*w));
    }
    const NSDictionary* evaluate(double time) override {
        instance_.execute(time);
        if (instance_.output() == nullptr) throw EvaluationError(instance_.name() + ": published no output");
        return instance_.output();
    }
    std::string label() const override { return instance_.name(); }
    std::optional<std::uint64_t> seed() const override { return seedOf(instance_); }
    std::vector<const PatchClass*> classes() const override { return {&instance_.patchClass()}; }

private:
    PatchInstance instance_;
};

class CompositionSource : public Source {
public:
    // Warnings of the frames (unequal member counts, once per patch) go to
    // options as they come; none without options.
    CompositionSource(Composition composition, const std::string& outputPort, std::vector<std::string>& warnings,
                      const GlobalOptions* options)
        : composition_(std::make_unique<Composition>(std::move(composition))), options_(options) {
        if (composition_->outputs.empty())
            throw UsageError(composition_->file.string() + ": publishes no outputs to draw");
        // Structures are drawn; number and index outputs are not.
        std::string known, drawable;
        std::optional<std::size_t> firstDrawable;
        for (std::size_t i = 0; i < composition_->outputs.size(); ++i) {
            const CompositionPort& out = composition_->outputs[i];
            known += (i ? ", " : "") + out.text;
            if (out.port->kind != QCPortKind::StructureOut) continue;
            drawable += (drawable.empty() ? "" : ", ") + out.text;
            if (!firstDrawable) firstDrawable = i;
        }
        const std::string file = nameText(composition_->file.string());
        if (!outputPort.empty()) {
            bool found = false;
            for (std::size_t i = 0; i < composition_->outputs.size(); ++i) {
                if (composition_->outputs[i].text == outputPort) {
                    output_ = i;
                    found = true;
                }
            }
            if (!found) throw UsageError(file + ": no output " + quotedText(outputPort) + "; it publishes " + known);
        } else if (firstDrawable) {
            output_ = *firstDrawable;
        }
        const CompositionPort& chosen = composition_->outputs[output_];
        if (chosen.port->kind != QCPortKind::StructureOut)
            throw UsageError(file + ": " + quotedText(chosen.text) + " is " +
                             (chosen.port->holdsIndex() ? "an index" : "a number") + " output, which render does not draw; " +
                             (drawable.empty() ? "the composition publishes no structure to draw"
                                               : "structure outputs it can draw: " + drawable) +
                             " (quor run prints numbers over time)");
        evaluator_ = std::make_unique<Evaluator>(*composition_, warnings);
    }
    const NSDictionary* evaluate(double time) override {
        evaluator_->evaluate(time);
        const auto outputs = evaluator_->outputs();
        const auto& out = outputs.at(output_);
        if (out.value == nullptr) throw EvaluationError(out.name + ": published no output");
        const std::vector<std::string> warnings = counts_.check(*evaluator_, composition_->patches.size());
        if (options_ != nullptr) printWarnings(*options_, warnings);
        return static_cast<const NSDictionary*>(out.value);  // a structure output, checked on construction
    }
    std::string label() const override {
        return composition_->file.filename().string() + ": " + composition_->outputs[output_].text;
    }
    std::optional<std::uint64_t> seed() const override {
        return seedOf(evaluator_->instance(composition_->outputs[output_].patch));
    }
    std::vector<const PatchClass*> classes() const override { return patchClassesOf(*composition_); }

private:
    // Declared before evaluator_, which is built on it, so that it is destroyed after it. Being on
    // the heap, the composition keeps its address for as long as this source lives.
    std::unique_ptr<Composition> composition_;
    std::unique_ptr<Evaluator> evaluator_;
    std::size_t output_ = 0;
    const GlobalOptions* options_;
    UnequalMemberCounts counts_;
};

// A loop of period T: each frame crossfades the source at u = t mod T with a
// second instance of it at u - T.
class LoopSource : public Source {
public:
    LoopSource(std::unique_ptr<Source> now, std::unique_ptr<Source> before, const PatchRegistry& registry,
               double period)
        : now_(std::move(now)), before_(std::move(before)), loop_(registry, period) {}
    const NSDictionary* evaluate(double time) override {
        const SeamlessLoop::Times times = loop_.timesFor(time);
        const NSDictionary* now = now_->evaluate(times.now);
        const NSDictionary* before = before_->evaluate(times.before);
        return static_cast<const NSDictionary*>(loop_.blend(0, now, before, times, now_->label()));
    }
    std::string label() const override { return now_->label(); }
    std::optional<std::uint64_t> seed() const override { return now_->seed(); }
    std::vector<const PatchClass*> classes() const override { return now_->classes(); }

private:
    std::unique_ptr<Source> now_, before_;
    SeamlessLoop loop_;
};

bool endsWithJson(const std::string& name) {
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    // Upper and lower case count alike. The cast to unsigned char is needed because std::tolower
    // is undefined for negative char values, which bytes outside ASCII can have.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".json";
}

// options: where the frames' warnings go (null: nowhere, for the second
// instance of a loop, which would only repeat them).
std::unique_ptr<Source> openSource(const RenderOptions& o, const PatchRegistry& registry,
                                   std::vector<std::string>& warnings, const GlobalOptions* options) {
    std::error_code ec;
    // A name ending in .json is still taken as a patch when no such file exists and the registry
    // knows a patch by that name. If neither exists it counts as a composition, so the error
    // speaks of the file. With an error_code, is_regular_file does not throw.
    const bool composition = endsWithJson(o.source) &&
                             (std::filesystem::is_regular_file(o.source, ec) || registry.find(o.source) == nullptr);
    if (!composition) {
        // An option that does not fit the kind of source is refused, here and for compositions
        // below, so that the user does not get a picture that silently ignores it.
        if (!o.outputPort.empty())
            throw UsageError("--output-port chooses among a composition's outputs; " + o.source + " is a patch");
        return std::make_unique<PatchSource>(registry.get(o.source), o.assignments, warnings);
    }
    if (!o.assignments.empty())
        throw UsageError("PORT=VALUE sets a single patch's inputs; set a composition's inputs in its file (got " +
                         quotedText(o.assignments.front()) + ")");
    return std::make_unique<CompositionSource>(readComposition(o.source, registry), o.outputPort, warnings,
                                               options);
}

// Warns of times beyond those at which the source's patches still move.
void checkTimes(const RenderOptions& o, const Source& source, const std::vector<double>& times,
                const FrameRange& range, std::vector<std::string>& warnings) {
    // In a loop the evaluated times lie within one period of 0 on either side, so the period is
    // the largest that matters. Otherwise the larger distance from 0 of the two ends is taken: a
    // range from -10 to -7 is judged by 10. This relies on the times being in order.
    const std::optional<std::string> w =
        o.loop ? movingTimeWarning(*o.loop, source.classes(), "--loop " + shortestText(*o.loop))
               : movingTimeWarning(std::max(std::fabs(times[range.first]), std::fabs(times[range.last])),
                                   source.classes(),
                                   o.duration ? "--duration " + shortestText(*o.duration)
                                              : "--time " + shortestText(times[0]));
    if (w) warnings.push_back(*w);
}

// Refuses a missing or read-only folder before any frame is evaluated. The
// folder of numbered frames is made when it is missing.
void checkFolder(const std::string& file, bool numbered) {
    const std::filesystem::path path(file);
    // A bare name such as "noise.png" has no parent path, and its folder is the current one.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    // Only numbered output gets its folder made, missing parents included. For a single file a
    // missing folder is an error, reported below.
    if (numbered && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw UsageError("cannot make the folder " + folder.string() + " for " + file + ": " + ec.message());
    }
    if (!std::filesystem::is_directory(folder, ec))
        throw UsageError("cannot write " + file + ": folder " + folder.string() + " does not exist");
    // Making a file in a folder needs both the right to write to it and the right to search it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw UsageError("cannot write " + file + ": folder " + folder.string() + " is not writable");
}

// Frames numbered on from the last one written that an earlier, longer run
// left behind: removed with --clean, otherwise named in a warning, since
// a tool that reads the numbered files would take them up.
void staleFrames(const FramePattern& pattern, std::uint64_t written, bool clean, std::vector<std::string>& warnings) {
    // The pattern must be numbered: otherwise fileFor() gives the same name for each k and the
    // loop might not end. It stops at the first missing number, so files beyond a gap are neither
    // removed nor named.
    std::uint64_t k = written;
    std::error_code ec;
    for (; std::filesystem::is_regular_file(pattern.fileFor(k), ec); ++k) {
        if (clean && !std::filesystem::remove(pattern.fileFor(k), ec))
            throw UsageError("--clean: cannot remove " + pattern.fileFor(k) + ": " + ec.message());
    }
    if (k == written || clean) return;
    // k is one past the last file found. With 100 frames in this run and 120 in the earlier one, k
    // stops at 120, left is 20, and the warning names frames 100 to 119.
    const std::uint64_t left = k - written;
    warnings.push_back(pattern.fileFor(written) + (left > 1 ? " to " + pattern.fileFor(k - 1) : "") + " (" +
                       std::to_string(left) + (left == 1 ? " frame) is" : " frames) are") +
                       " left from an earlier run; --clean removes them");
}

// Every file -o names, one per frame in range, checked against the inputs
// before anything is written.
void checkNotInputs(const RenderOptions& o, const FramePattern& pattern, const FrameRange& range) {
    // A composition file is an input as well, so its name is passed along for the comparison; for
    // a patch the name stays empty.
    const std::string composition = endsWithJson(o.source) ? o.source : std::string();
    if (!pattern.numbered()) return checkNotAnInput(o.output, pattern.fileFor(range.first), composition);
    for (std::size_t k = range.first; k <= range.last; ++k) checkNotAnInput(o.output, pattern.fileFor(k), composition);
}

std::optional<OutputFormat> pointCloudFormatOf(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The extension was lowered above, so .PLY and .ply are the same. Any other extension gives no
    // format, and the caller goes on to treat the name as a picture or video.
    if (ext == ".ply") return OutputFormat::Ply;
    if (ext == ".obj") return OutputFormat::Obj;
    return std::nullopt;
}

// Point clouds of the frames in range, one file each. Vertex colours are
// scaled over the Z values of the whole run, as a picture's colours are, so
// a colour means the same Z in every frame.
void writeClouds(Source& source, OutputFormat format, PlyStyle ply, const std::vector<double>& times,
                 const FrameRange& range, const FramePattern& pattern, const GlobalOptions& options) {
    // Both ends belong to the range: frames 10 to 19 are 10 frames.
    const std::size_t selected = range.last - range.first + 1;
    // With colours the bar first counts the frames evaluated for the Z range and is then restarted
    // by stage() for the files. Without them there is one pass only.
    Progress progress(ply.colours ? times.size() : selected, ply.colours ? "evaluating frames" : "point clouds");
    if (ply.colours) {
        PlotRange z;
        // Goes over all times and not just the selected ones, so parts of a sequence written by
        // separate runs with --frames get the same colours.
        for (std::size_t k = 0; k < times.size(); ++k) {
            const NumericTable table = numericTable(source.evaluate(times[k]));
            // Column 2 is Z; a table with fewer columns adds nothing. Values that are not finite
            // are left out, since a single infinity would make the colour range useless.
            if (table.width() >= 3)
                for (std::size_t r = 0; r < table.rows(); ++r)
                    if (std::isfinite(table.at(r, 2))) z.include(table.at(r, 2));
            progress.advance(k + 1);
        }
        // When no finite Z was found, the limits of the style stay as they were.
        if (!z.empty()) ply.zmin = z.min, ply.zmax = z.max;
        progress.stage(selected, "point clouds");
    }
    for (std::size_t k = range.first; k <= range.last; ++k) {
        const NSDictionary* structure = source.evaluate(times[k]);
        // The caller has checked the first frame's folder. Later ones are checked as they come,
        // because a frame number in the folder part can lead to a new folder each time.
        if (k > range.first) checkFolder(pattern.fileFor(k), true);
        OutputFile file(pattern.fileFor(k));
        std::vector<std::string> warnings;
        const TextSink sink = [&](std::string_view text) { file.write(text); };
        if (format == OutputFormat::Ply)
            writePly(structure, ply, sink, &warnings);
        else
            writeStructure(structure, format, sink, &warnings);
        // Each frame is committed before the next is evaluated, so an error later in the run
        // leaves the earlier files complete.
        file.commit();
        printWarnings(options, warnings);
        progress.advance(k - range.first + 1);
    }
    progress.finish();
}

// A frame rate as a fraction: whole rates over 1, NTSC's over 1001.
std::pair<int, int> rateFraction(double fps) {
    // Tries the denominators in turn and takes the first that fits to one part in 10^9. 25 gives
    // 25/1 and 29.97 gives 29970/1000, because 30000/1001 differs from it by about 3e-5; only a
    // rate given with more digits, such as 29.97002997003, becomes 30000/1001.
    for (int den : {1, 1001, 1000, 100000}) {
        const double n = std::round(fps * den);
        if (n >= 1 && n <= 1e9 && std::abs(n / den - fps) <= 1e-9 * fps) return {static_cast<int>(n), den};
    }
    // Nothing fitted: the nearest thousandth is used, so a rate of 1/3 becomes 333/1000. The clamp
    // keeps the numerator at 1 or more and within an int.
    return {static_cast<int>(std::clamp(std::round(fps * 1000), 1.0, 1e9)), 1000};
}

std::string timeText(double t) {
    char buf[32];
    // Six significant digits without trailing zeros: 0.5 stays "0.5" and 1/30 becomes "0.0333333".
    // The longest such text fits the buffer easily.
    std::snprintf(buf, sizeof buf, "%.6g", t);
    return buf;
}

}  // namespace

void addRenderCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd =
        app.add_subcommand("render", "Draw a patch's or a composition's output structure as a picture or an animation");
    cmd->footer(
        "Views: xy, xz and yz plot two coordinates of each member with the third as colour;\n"
        "series plots each coordinate against the member's index. Points default to xy;\n"
        "members that are plain numbers have only the series view.\n"
        "With --duration and --fps, -o names numbered files (frames/noise_%04d.png, counting\n"
        "from 0), one .gif, or a .mp4 or .webm video; all frames share the bounds and colours\n"
        "of the whole run.");
    auto o = std::make_shared<RenderOptions>();
    cmd->add_option("SOURCE", o->source, "A composition file (.json), or a patch by class name or display name")
        ->required();
    cmd->add_option("PORT=VALUE", o->assignments, "A patch's input values, as in 'quor eval'");
    cmd->add_option("-o,--output", o->output,
                    "Picture file: .png, .svg or .pdf; with frames a numbered name (%04d), a .gif, or a .mp4 or "
                    ".webm video; .ply or .obj for point clouds")
        ->required()
        ->check(notEmpty("a file name"));
    cmd->add_option("--output-port", o->outputPort,
                    "The composition output to draw, as the file names it (default: the first)");
    addNumberOption(cmd, "-t,--time", o->time, "Draw at this time in seconds (default 0)");
    addNumberOption(cmd, "-d,--duration", o->duration, "Draw frames over this many seconds (with --fps)");
    addNumberOption(cmd, "--fps", o->fps, "Frames per second (with --duration)");
    cmd->add_option("--frames", o->frames,
                    "Only frames FIRST..LAST (or FIRST.. to the end) of the sequence, keeping their numbers, "
                    "times, bounds and colours")
        ->check(notEmpty("FIRST..LAST or FIRST.."));
    addNumberOption(cmd, "--loop", o->loop,
                    "Loop seamlessly with this period in seconds: t mod T crossfaded with t mod T - T");
    cmd->add_flag("--clean", o->clean,
                  "Remove numbered frames left from an earlier, longer run (otherwise a warning names them)");
    cmd->add_option("--view", o->view, "xy, xz, yz or series (default: xy for points, series for numbers)")
        ->check(CLI::IsMember({"xy", "xz", "yz", "series"}));
    cmd->add_flag("--lines", o->style.lines, "Also draw the polyline through the members in order");
    addNumberOption(
        cmd, "--point-size", [o](double v) { o->style.pointSize = v; }, "Dot diameter in pixels (default 4)");
    addNumberOption(
        cmd, "--width", [o](double v) { o->style.width = side("--width", v); },
        "Picture width in pixels (default 800)");
    addNumberOption(
        cmd, "--height", [o](double v) { o->style.height = side("--height", v); },
        "Picture height in pixels (default 800)");
    cmd->add_option("--bounds", o->bounds, "xmin,xmax,ymin,ymax shown (default: the data's, over all frames)");
    cmd->add_option("--background", o->background, "white, black, #rrggbb or #rgb (default white)");
    cmd->add_option("--ply", o->ply, "PLY encoding for .ply point clouds: ascii (default) or binary")
        ->check(CLI::IsMember({"ascii", "binary"}));
    cmd->add_option("--container", o->container,
                    "mp4 or webm: the video container when -o names no .mp4 or .webm file, as with -o -")
        ->check(CLI::IsMember({"mp4", "webm"}));
    cmd->add_option("--codec", o->codec, "A video's codec: h264 (MP4's default), hevc, vp9 (WebM's default) or av1")
        ->check(CLI::IsMember({"h264", "hevc", "vp9", "av1"}));
    addNumberOption(
        cmd, "--quality",
        [o](double v) {
            if (!(v == std::floor(v)) || v < 0 || v > 51)
                throw UsageError("--quality: a whole number from 0 (best) to 51 is needed");
            o->quality = v;
        },
        "A video's quality on the scale of H.264's constant rate factor, 0 (lossless, largest) to 51; 23 by default, "
        "18 looks lossless");
    cmd->add_option("--colormap", o->colormap,
                    "Colours of the colour values: " + colourMapNames() + " (default viridis)");
    addNumberOption(
        cmd, "-j,--jobs",
        [o](double v) {
            if (!(v == std::floor(v)) || v < 1 || v > 1024)
                throw UsageError("--jobs: a whole number of threads from 1 to 1024 is needed");
            o->jobs = static_cast<unsigned>(v);
        },
        "Threads that draw and encode frames (default: the cores available); the files are the same for any");
    cmd->add_option_function<std::string>(
           "--memory", [o](const std::string& text) { o->memory = memorySize(text); },
           "Memory for the pictures being drawn at once, such as 512M or 2G (default: a quarter of the "
           "memory available); fewer frames are drawn at once to stay within it")
        ->type_name("SIZE");
    cmd->callback([&options, o] {
        // Everything that can be refused is checked before anything runs.
        const FramePattern pattern(o->output);
        const std::string first = pattern.fileFor(0);
        std::optional<VideoContainer> video = videoContainerOf(first);
        if (!o->container.empty()) {
            const VideoContainer named = parseVideoContainer(o->container);
            if (video && *video != named)
                throw UsageError("--container " + o->container + " does not match the name " + quotedText(o->output));
            video = named;
        }
        if (!video && (!o->codec.empty() || o->quality))
            throw UsageError(std::string(o->codec.empty() ? "--quality" : "--codec") +
                             " sets how a video is encoded: name a .mp4 or .webm file, or give --container");
        const std::optional<PictureFormat> format = pictureFormatOf(first);
        const std::optional<OutputFormat> cloud = pointCloudFormatOf(first);
        if (video && (format || cloud))
            throw UsageError("--container names a video's container, but " + quotedText(o->output) +
                             " is a picture or point cloud by its name");
        if (!format && !cloud && !video)
            throw UsageError("cannot tell the picture format of " + quotedText(o->output) +
                             ": name a .png, .svg, .pdf or .gif file, a .mp4 or .webm video, or a .ply or .obj point cloud");
        if (!o->ply.empty() && cloud != OutputFormat::Ply)
            throw UsageError("--ply sets how PLY files are written: name .ply files");
        const std::vector<double> times = frameTimes(o->time, o->duration, o->fps);
        if (!o->frames.empty() && !o->duration)
            throw UsageError("--frames picks frames of a sequence: give --duration and --fps as for the whole run");
        const FrameRange range =
            clampFrameRange(o->frames.empty() ? FrameRange{} : parseFrameRange(o->frames), times.size());
        const std::size_t selected = range.last - range.first + 1;
        if (cloud) {
            if (selected > 1 && !pattern.numbered())
                throw UsageError(std::to_string(selected) +
                                 " frames make one point cloud each: give a numbered name "
                                 "such as clouds/frame_%04d" +
                                 first.substr(first.size() - 4));
            PlyStyle ply;
            ply.binary = !o->ply.empty() && parsePlyEncoding(o->ply);
            if (!o->colormap.empty()) ply.colours = &colourMapNamed(o->colormap);
            checkFolder(pattern.fileFor(range.first), pattern.numbered());
            PatchRegistry registry = loadRegistry(options);
            std::vector<std::string> warnings;
            std::unique_ptr<Source> source = openSource(*o, registry, warnings, &options);
            if (o->loop) {
                std::vector<std::string> again;
                source = std::make_unique<LoopSource>(std::move(source), openSource(*o, registry, again, nullptr),
                                                      registry, *o->loop);
            }
            checkTimes(*o, *source, times, range, warnings);
            printWarnings(options, warnings);
            checkNotInputs(*o, pattern, range);
            writeClouds(*source, *cloud, ply, times, range, pattern, options);
            return;
        }
        const bool gif = format == PictureFormat::Gif;
        if ((gif || video) && pattern.numbered())
            throw UsageError(std::string(gif ? "a GIF" : "a video") +
                             " holds every frame in one file: drop the frame number from " + quotedText(o->output));
        VideoSettings videoSettings;
        if (video) {
            // yuv420p halves both sides for colour: a size that is not even is
            // refused rather than padded, so that pixels stay where they were.
            if (o->style.width % 2 || o->style.height % 2)
                throw UsageError("a video needs an even width and height (yuv420p), not " +
                                 std::to_string(o->style.width) + "x" + std::to_string(o->style.height));
            videoSettings.container = *video;
            videoSettings.codec = o->codec.empty() ? defaultVideoCodec(*video) : parseVideoCodec(o->codec);
            videoSettings.width = o->style.width;
            videoSettings.height = o->style.height;
            std::tie(videoSettings.rateNumerator, videoSettings.rateDenominator) = rateFraction(o->fps.value_or(1));
            videoSettings.quality = static_cast<int>(o->quality.value_or(23));
        }
        if (selected > 1 && !gif && !video && !pattern.numbered())
            throw UsageError(std::to_string(selected) +
                             " frames need a numbered name such as frames/noise_%04d.png, "
                             "or a .gif, not " +
                             quotedText(o->output));
        checkStyle(o->style);
        const PlotView view = o->view.empty() ? PlotView::Auto : parsePlotView(o->view);
        const std::optional<PlotBounds> fixedBounds =
            o->bounds.empty() ? std::nullopt : std::optional<PlotBounds>(parsePlotBounds(o->bounds));
        o->style.background = parseColour(o->background);
        if (!o->colormap.empty()) o->style.colours = &colourMapNamed(o->colormap);
        if (o->output != "-") checkFolder(pattern.fileFor(range.first), pattern.numbered());
        drawingLibrary();  // loaded now, so a broken installation is reported before any frame is made
        shareArenasUnderAddressLimit();
        // The video is opened before any frame is made, so that a codec FFmpeg
        // lacks is reported at once; the old file stands until the commit.
        const unsigned jobs = o->jobs > 0 ? o->jobs : availableCores();
        // Frames drawn at once are bounded by memory as well as by jobs; a
        // video's encoders take half the budget, its frames the other half.
        const std::uint64_t budget = o->memory > 0 ? o->memory : std::max<std::uint64_t>(availableMemory() / 4, 1);
        std::unique_ptr<VideoWriter> videoFile;
        if (video) {
            videoFile = std::make_unique<VideoWriter>(o->output, videoSettings, selected, jobs, budget / 2);
            if (!videoFile->warning().empty()) printWarnings(options, {videoFile->warning()});
        }

        PatchRegistry registry = loadRegistry(options);
        std::vector<std::string> warnings;
        std::unique_ptr<Source> source = openSource(*o, registry, warnings, &options);
        if (o->loop) {
            std::vector<std::string> again;  // the second instance warns as the first did
            source = std::make_unique<LoopSource>(std::move(source), openSource(*o, registry, again, nullptr),
                                                  registry, *o->loop);
        }
        checkTimes(*o, *source, times, range, warnings);
        printWarnings(options, warnings);
        warnings.clear();
        checkNotInputs(*o, pattern, range);

        // Counted in frames: first those evaluated for the bounds and
        // colours, then those drawn.
        Progress progress(times.size(), "evaluating frames");
        // The first pass finds the bounds and colours of the whole run. Its
        // frames are kept for the drawing pass up to a budget of points; past
        // it they are dropped and evaluated again when drawn (patches keep no
        // state, so a time gives the same frame), and memory stays flat in
        // the number of frames.
        auto frameAt = [&](std::size_t k) {
            const NSDictionary* structure = source->evaluate(times[k]);
            try {
                return plotData(numericTable(structure), view);
            } catch (const UsageError& e) {
                throw UsageError("cannot draw " + source->label() +
                                 (times.size() > 1 ? " at time " + timeText(times[k]) : "") + ": " + e.what());
            }
        };
        // Evaluation runs on this thread only (patches share process-wide
        // state, the noise patch's random numbers), so frames kept from the
        // first pass spare the drawing pass a second, serial evaluation.
        const std::size_t keptLimit =
            std::max<std::uint64_t>(kKeptPoints, budget / 2 / (sizeof(PlotPoint) + sizeof(double)));
        std::vector<PlotData> frames;
        bool kept = true;
        std::size_t keptPoints = 0;
        std::vector<std::optional<std::uint64_t>> seeds;
        PlotRange x, y, colour;
        std::size_t skipped = 0, framesSkipping = 0, mostMembers = 0;
        for (std::size_t k = 0; k < times.size(); ++k) {
            PlotData data = frameAt(k);
            seeds.push_back(source->seed());
            x.include(data.xRange);
            y.include(data.yRange);
            colour.include(data.colourRange);
            skipped += data.skipped;
            framesSkipping += data.skipped > 0;
            if (!range.holds(k)) {
                progress.advance(k + 1);
                continue;
            }
            keptPoints += data.members;
            mostMembers = std::max(mostMembers, data.members);
            if (kept && keptPoints > keptLimit) {
                kept = false;
                frames = {};
            }
            if (kept) frames.push_back(std::move(data));
            progress.advance(k + 1);
        }
        if (skipped > 0)
            warnings.push_back(std::to_string(skipped) + (skipped == 1 ? " member" : " members") +
                               " with non-finite coordinates " + (skipped == 1 ? "was" : "were") + " skipped" +
                               (times.size() > 1 ? " (in " + std::to_string(framesSkipping) + " of " +
                                                       std::to_string(times.size()) + " frames)"
                                                 : ""));
        if (gif && o->fps) {
            const double plays = 100.0 / GifWriter::delayFor(*o->fps);
            if (std::abs(plays - *o->fps) > 0.05 * *o->fps)
                warnings.push_back("the GIF plays at " + timeText(plays) + " frames a second, not " +
                                   timeText(*o->fps) +
                                   ": a GIF counts frame delays in hundredths of a second, at least two");
        }
        printWarnings(options, warnings);

        // One frame that does not fit is refused before any drawing. A video
        // frame: its pixels, the yuv420p copy and the encoder's copy of that.
        const std::uint64_t perFrame =
            video ? 10 * static_cast<std::uint64_t>(o->style.width) * static_cast<std::uint64_t>(o->style.height)
                  : bytesPerFrame(*format, o->style, mostMembers);
        if (perFrame > budget)
            throw UsageError("drawing a frame of " + std::to_string(o->style.width) + "x" +
                             std::to_string(o->style.height) + " needs " + std::to_string(perFrame) +
                             " bytes, more than the memory budget of " + std::to_string(budget) + " bytes" +
                             (o->memory > 0 ? " given with --memory" : " (a quarter of the memory available; --memory sets it)"));
        const std::uint64_t frameBudget = video ? std::max<std::uint64_t>(budget / 2, perFrame) : budget;
        const auto inFlight = static_cast<std::size_t>(std::min<std::uint64_t>(frameBudget / perFrame, 1u << 16));

        Picture picture;
        picture.style = o->style;
        picture.bounds = fixedBounds ? *fixedBounds : boundsAround(x, y);
        picture.colourRange = colour;
        // Frames are evaluated here, then drawn, reduced or encoded on the
        // workers from their plot data alone, and written here in the order
        // they were handed out: frame order, or for a video the order in
        // which its pieces take their frames.
        std::size_t written = 0;
        progress.stage(selected, "rendering frames");
        auto advance = [&] { progress.advance(++written); };
        // Declared before the pipelines, whose workers use it until they stop.
        std::unique_ptr<FrameDrawer> drawer;
        std::unique_ptr<GifAnimation> animation;
        std::unique_ptr<FramePipeline<std::string>> files;
        using VideoFrame = std::pair<std::size_t, VideoWriter::Frame>;
        std::unique_ptr<FramePipeline<VideoFrame>> videoFrames;
        if (videoFile || format == PictureFormat::Png) drawer = std::make_unique<FrameDrawer>(o->style);
        if (videoFile) {
            videoFrames = std::make_unique<FramePipeline<VideoFrame>>(
                jobs,
                [&](VideoFrame&& frame) {
                    videoFile->add(frame.first, std::move(frame.second));
                    advance();
                },
                inFlight);
        }
        else if (gif)
            // Half the frames in flight are being drawn, half encoded.
            animation = std::make_unique<GifAnimation>(o->style.width, o->style.height, o->fps.value_or(1), jobs,
                                                       advance, std::max<std::size_t>(inFlight / 2, 1));
        else
            files = std::make_unique<FramePipeline<std::string>>(
                jobs,
                [&](std::string&& bytes) {
                    const std::size_t k = range.first + written;
                    // A frame number in the folder part gives each frame a folder of its own.
                    if (written > 0) checkFolder(pattern.fileFor(k), true);
                    writeFileAtomically(pattern.fileFor(k), bytes);
                    advance();
                },
                inFlight);
        const std::string& startError = videoFrames ? videoFrames->startError()
                                        : animation ? animation->startError()
                                                    : files->startError();
        if (!startError.empty()) {
            const unsigned running = videoFrames ? videoFrames->threads()
                                     : animation ? animation->threads()
                                                 : files->threads();
            const std::string limits = processLimits();
            printWarnings(options, {"not every drawing thread could start (" + startError +
                                    (limits.empty() ? "" : "; under " + limits) + "); " +
                                       (running == 0 ? std::string("drawing on one thread")
                                                     : "drawing on the " + std::to_string(running) + " that did")});
        }
        const PictureFormat pictureFormat = format.value_or(PictureFormat::Png);
        for (std::size_t i = 0; i < selected; ++i) {
            const std::size_t k = range.first + (videoFile ? videoFile->frameAt(i) : i);
            auto data = std::make_shared<const PlotData>(kept ? std::move(frames[k - range.first]) : frameAt(k));
            std::string facts = "t = " + timeText(times[k]) + " s";
            if (seeds[k]) facts += "   seed " + std::to_string(*seeds[k]);
            facts += "   " + std::to_string(data->members) + (data->members == 1 ? " member" : " members");
            if (data->skipped) facts += " (" + std::to_string(data->skipped) + " not finite)";
            picture.legend = {source->label(), facts};
            if (videoFrames) {
                // Drawn and converted to the video's pixel format on the workers.
                videoFrames->submit([data, picture, index = k - range.first, &drawer, &videoFile]() mutable {
                    picture.data = data.get();
                    return VideoFrame(index, videoFile->convert(*drawer->draw(picture)));
                });
            } else if (animation) {
                animation->add(picture, std::move(data));
            } else {
                files->submit([data, picture, pictureFormat, &drawer]() mutable {
                    picture.data = data.get();
                    // PNGs share one background and one set of dot masks.
                    if (pictureFormat == PictureFormat::Png) return pngFile(*drawer->draw(picture));
                    return renderPicture(picture, pictureFormat);
                });
            }
        }
        if (videoFrames) {
            videoFrames->finish();
            const std::string before = videoFile->warning();
            videoFile->commit();
            if (videoFile->warning() != before) printWarnings(options, {videoFile->warning()});
        } else if (animation)
            writeFileAtomically(pattern.fileFor(range.first), animation->finish());
        else
            files->finish();
        progress.finish();
        if (pattern.numbered()) {
            std::vector<std::string> stale;
            staleFrames(pattern, times.size(), o->clean, stale);
            printWarnings(options, stale);
        }
    });
}

}  // namespace quor::tool

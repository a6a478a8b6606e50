// Videos as users make them, and the parts of their cost, in one run:
//
// - RenderCommandMp4/0: `quor render` of 10 s at 60 fps of a 10000-point
//   noise structure at 1920x1080 to H.264 in MP4, end to end as a user runs
//   it (every core, evaluation included): frames per second, the real-time
//   factor, and the processor time a frame of the whole process.
//   RenderCommandMp4/2: the same on two cores (taskset -c 0,1).
// - Mp4Stages: the same frames through the same pieces on this thread, each
//   stage timed in processor time a frame: evaluate (the noise patch and its
//   plot data), draw (background copy, legend, dots), convert (to yuv420p)
//   and encode (the encoders' threads: the process's time less the others).
// - DrawDots: one 1080p frame of 10000 dots, quor's drawing against cairo's.
// - GifFrames: 100 GIF frames of 10000 points on every core, as quor makes
//   them and as before (drawn by cairo, reduced by sorting), same run.
// - PngPipe: the user's alternative, numbered PNGs from `quor render` piped
//   through FFmpeg's own command line, against RenderCommandMp4/0.
// - Mp4AgainstGif: the same 600 frames at 800x800 as a GIF and as an MP4.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/core/PatchInstance.h"
#include "host/core/PatchRegistry.h"
#include "host/core/PortAssignment.h"
#include "host/output/AvailableCores.h"
#include "host/output/NumericTable.h"
#include "host/render/FrameDrawer.h"
#include "host/render/FramePipeline.h"
#include "host/render/GifAnimation.h"
#include "host/render/GifWriter.h"
#include "host/render/PlotView.h"
#include "host/render/Renderer.h"
#include "host/render/VideoWriter.h"

#include "bench/NoiseFrames.h"

namespace {

using namespace quor;

constexpr int kFrames = 600;  // 10 s at 60 fps
constexpr double kFps = 60;

using Frames = bench::NoiseFrames;

const Frames& frames() {
    static const Frames f = bench::noiseFrames(kFrames, 1 / kFps, "0.05");
    return f;
}

std::filesystem::path scratch(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp ? tmp : "/tmp") / ("quor_video_bench_" + std::to_string(::getpid()) + name);
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs a shell command; the processor time of its children, in seconds, or
// a negative number when it failed.
double runCommand(const std::string& command) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(command.c_str()) != 0) return -1;
    ::getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

// The command line of `quor render` of the video's frames; `prefix` runs it
// (taskset).
std::string quorRender(const std::string& args, const std::string& prefix = {}) {
    return std::string("QUOR_PLUGIN_PATH='") + QUOR_BUILD_PLUGIN_DIR + "' " + prefix + "'" + QUOR_BINARY +
           "' render _Quor_PerlinNoise Iterations=10000 Frequency=0.05 --duration 10 --fps 60 " + args;
}

void perFrameCounters(benchmark::State& state, double cpu) {
    state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x realtime"] = benchmark::Counter(kFrames / kFps, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu ms/frame"] = cpu * 1000 / kFrames;
}

void RenderCommandMp4(benchmark::State& state) {
    const bool two = state.range(0) == 2;
    const auto file = scratch(two ? "_2.mp4" : ".mp4");
    const std::string command =
        quorRender("--width 1920 --height 1080 -o '" + file.string() + "'", two ? "taskset -c 0,1 " : "");
    double cpu = 0;
    for (auto _ : state)
        if ((cpu = runCommand(command)) < 0) state.SkipWithError("quor render failed");
    std::error_code ec;
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6;
    std::filesystem::remove(file, ec);
    state.counters["cores"] = two ? 2 : availableCores();
    perFrameCounters(state, cpu);
}
BENCHMARK(RenderCommandMp4)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void PngPipe(benchmark::State& state) {
    const auto folder = scratch("_png");
    const auto file = scratch("_png.mp4");
    std::filesystem::create_directories(folder);
    const std::string command = quorRender("--width 1920 --height 1080 -o '" + (folder / "f_%04d.png").string() +
                                           "' && ffmpeg -v error -y -framerate 60 -i '" +
                                           (folder / "f_%04d.png").string() +
                                           "' -c:v libx264 -preset superfast -crf 26 -pix_fmt yuv420p '" +
                                           file.string() + "'");
    double cpu = 0;
    for (auto _ : state)
        if ((cpu = runCommand(command)) < 0) state.SkipWithError("quor render or ffmpeg failed");
    std::filesystem::remove_all(folder);
    std::filesystem::remove(file);
    perFrameCounters(state, cpu);
}
BENCHMARK(PngPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void Mp4Stages(benchmark::State& state) {
    const PatchRegistry registry = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    const Frames& f = frames();
    Picture picture = f.picture;
    picture.style.width = 1920;
    picture.style.height = 1080;
    VideoSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.rateNumerator = static_cast<int>(kFps);
    const auto file = scratch("_stages.mp4");
    double evaluate = 0, draw = 0, convert = 0, all = 0;
    for (auto _ : state) {
        PatchInstance noise(registry.get("_Quor_PerlinNoise"));
        std::vector<std::string> warnings;
        assignFromText(noise, noise.patchClass().port("Iterations"), "10000", ".", warnings);
        assignFromText(noise, noise.patchClass().port("Frequency"), "0.05", ".", warnings);
        FrameDrawer drawer(picture.style);
        const double start = processSeconds();
        VideoWriter out(file, settings, kFrames, availableCores());
        for (int i = 0; i < kFrames; ++i) {
            const std::size_t k = out.frameAt(static_cast<std::size_t>(i));
            double t = threadSeconds();
            noise.execute(static_cast<double>(k) / kFps);
            const PlotData data = plotData(numericTable(noise.output()), PlotView::XY);
            double u = threadSeconds();
            evaluate += u - t;
            picture.data = &data;
            const FrameDrawer::Frame image = drawer.draw(picture);
            t = threadSeconds();
            draw += t - u;
            VideoWriter::Frame yuv = out.convert(*image);
            u = threadSeconds();
            convert += u - t;
            out.add(k, std::move(yuv));
        }
        out.commit();
        all += processSeconds() - start;
    }
    std::filesystem::remove(file);
    const double n = static_cast<double>(state.iterations()) * kFrames / 1000;
    state.counters["evaluate ms"] = evaluate / n;
    state.counters["draw ms"] = draw / n;
    state.counters["convert ms"] = convert / n;
    state.counters["encode ms"] = (all - evaluate - draw - convert) / n;
}
BENCHMARK(Mp4Stages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void DrawDots(benchmark::State& state) {
    const bool cairo = state.range(0) == 1;
    const Frames& f = frames();
    Picture picture = f.picture;
    picture.style.width = 1920;
    picture.style.height = 1080;
    FrameDrawer drawer(picture.style);
    std::size_t k = 0;
    double cpu = 0;
    for (auto _ : state) {
        picture.data = f.data[k++ % f.data.size()].get();
        const double t = threadSeconds();
        if (cairo)
            benchmark::DoNotOptimize(renderImageWithCairo(picture));
        else
            benchmark::DoNotOptimize(drawer.draw(picture));
        cpu += threadSeconds() - t;
    }
    state.SetLabel(cairo ? "cairo" : "quor");
    state.counters["cpu ms/frame"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(DrawDots)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);

// The reduction of a frame to its palette as it was before: the distinct
// colours found by sorting every pixel. The same frame as GifWriter::reduce.
GifFrame reduceBySorting(const Image& frame) {
    constexpr std::size_t kColours = 255;
    GifFrame out;
    out.width = frame.width;
    out.height = frame.height;
    const std::size_t n = frame.pixels.size();
    out.indices.resize(n);
    std::vector<std::uint32_t> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = frame.pixels[i] & 0xffffffu;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> distinct;
    std::uint32_t common = 0;
    std::size_t commonCount = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t k = i;
        while (k < n && sorted[k] == sorted[i]) ++k;
        if (distinct.size() <= kColours) distinct.push_back(sorted[i]);
        if (k - i > commonCount) {
            common = sorted[i];
            commonCount = k - i;
        }
        i = k;
    }
    if (distinct.size() <= kColours) {
        out.palette = distinct;
        for (std::size_t i = 0; i < n; ++i)
            out.indices[i] = static_cast<std::uint8_t>(
                std::lower_bound(distinct.begin(), distinct.end(), frame.pixels[i] & 0xffffffu) - distinct.begin());
        return out;
    }
    return GifWriter::medianCut(frame, common);
}

// 100 GIF frames drawn, reduced and encoded on every core: as quor render
// makes them (GifAnimation), and as before, drawn by cairo and reduced by
// sorting.
void GifFrames(benchmark::State& state) {
    const bool cairo = state.range(0) == 1;
    const Frames& f = frames();
    const unsigned jobs = availableCores();
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (!cairo) {
            GifAnimation gif(f.picture.style.width, f.picture.style.height, 10, jobs);
            for (int k = 0; k < 100; ++k) gif.add(f.picture, f.data[static_cast<std::size_t>(k)]);
            bytes = gif.finish().size();
            continue;
        }
        GifWriter writer(f.picture.style.width, f.picture.style.height, 10);
        using Reduced = std::shared_ptr<const GifFrame>;
        FramePipeline<std::string> encoding(jobs, [&](std::string&& blocks) { writer.addEncoded(blocks); });
        Reduced last;
        FramePipeline<Reduced> drawing(jobs, [&](Reduced&& frame) {
            encoding.submit([&writer, previous = last, frame] { return writer.encode(previous.get(), *frame); });
            last = std::move(frame);
        });
        for (int k = 0; k < 100; ++k)
            drawing.submit([picture = f.picture, data = f.data[static_cast<std::size_t>(k)]]() mutable -> Reduced {
                picture.data = data.get();
                return std::make_shared<const GifFrame>(reduceBySorting(renderImageWithCairo(picture)));
            });
        drawing.finish();
        encoding.finish();
        last.reset();
        bytes = writer.finish().size();
    }
    state.SetLabel(cairo ? "as before" : "quor");
    state.counters["frames/s"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(GifFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void Mp4AgainstGif(benchmark::State& state) {
    const Frames& f = frames();
    const unsigned cores = availableCores();
    const auto file = scratch("_800.mp4");
    std::uintmax_t mp4 = 0;
    std::size_t gif = 0;
    for (auto _ : state) {
        Picture picture = f.picture;  // 800 x 800, the default
        GifAnimation animation(picture.style.width, picture.style.height, kFps, cores);
        for (const auto& data : f.data) animation.add(picture, data);
        gif = animation.finish().size();
        VideoSettings settings;
        settings.width = picture.style.width;
        settings.height = picture.style.height;
        settings.rateNumerator = static_cast<int>(kFps);
        {
            VideoWriter out(file, settings, kFrames, cores);
            FrameDrawer drawer(picture.style);
            using Frame = std::pair<std::size_t, VideoWriter::Frame>;
            FramePipeline<Frame> pipeline(cores, [&](Frame&& frame) { out.add(frame.first, std::move(frame.second)); });
            for (int i = 0; i < kFrames; ++i) {
                const std::size_t k = out.frameAt(static_cast<std::size_t>(i));
                pipeline.submit([&, picture, k]() mutable {
                    picture.data = f.data[k].get();
                    return Frame(k, out.convert(*drawer.draw(picture)));
                });
            }
            pipeline.finish();
            out.commit();
        }
        mp4 = std::filesystem::file_size(file);
    }
    std::filesystem::remove(file);
    state.counters["GIF MB"] = static_cast<double>(gif) / 1e6;
    state.counters["MP4 MB"] = static_cast<double>(mp4) / 1e6;
    state.counters["MP4/GIF"] = static_cast<double>(mp4) / static_cast<double>(gif);
}
BENCHMARK(Mp4AgainstGif)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

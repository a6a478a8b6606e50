// Videos as quor render writes them, in one run:
//
// - BM_Mp4OfFrames/T: 10 s at 60 fps of a 10000-point noise structure at
//   1920x1080 to H.264 in MP4, frames drawn and converted on the other cores
//   and encoded in order with T encoder threads: the split that
//   kVideoEncoderThreads fixes. "x realtime" is the frame rate over 60; the
//   time per frame is the time shown over 600.
// - BM_RenderCommandMp4: the same video by the quor command end to end,
//   evaluation included.
// - BM_Mp4AgainstGif: the same 600 frames at 800x800 as a GIF and as an MP4,
//   and the ratio of their sizes.
//
// Frames are evaluated once beforehand for the first and last; the command's
// own evaluation is sequential and included in BM_RenderCommandMp4 only.
#include <benchmark/benchmark.h>

#include <unistd.h>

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
#include "host/render/FramePipeline.h"
#include "host/render/GifAnimation.h"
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

std::filesystem::path scratch(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp ? tmp : "/tmp") / (std::string("quor_video_bench_") + std::to_string(::getpid()) + name);
}

// The video of every frame at the size given, as quor render makes it.
std::uintmax_t video(int width, int height, unsigned jobs, int encoderThreads, const std::filesystem::path& file) {
    const Frames& f = frames();
    Picture picture = f.picture;
    picture.style.width = width;
    picture.style.height = height;
    VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.rateNumerator = static_cast<int>(kFps);
    settings.threads = encoderThreads;
    {
        VideoWriter out(file, settings);
        FramePipeline<VideoPicture> pipeline(jobs, [&](VideoPicture&& frame) { out.add(frame); });
        for (const auto& data : f.data)
            pipeline.submit([picture, data]() mutable {
                picture.data = data.get();
                return VideoWriter::convert(renderImage(picture));
            });
        pipeline.finish();
        out.commit();
    }
    return std::filesystem::file_size(file);
}

void Mp4OfFrames(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const unsigned cores = availableCores();
    // The drawing threads: the cores the encoder leaves, at least one.
    const unsigned jobs = cores > static_cast<unsigned>(threads) ? cores - static_cast<unsigned>(threads) : 1;
    frames();
    const auto file = scratch(".mp4");
    std::uintmax_t bytes = 0;
    for (auto _ : state) bytes = video(1920, 1080, jobs, threads, file);
    std::filesystem::remove(file);
    state.counters["encoder threads"] = threads;
    state.counters["drawing jobs"] = jobs;
    state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x realtime"] =
        benchmark::Counter(kFrames / kFps, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(Mp4OfFrames)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void RenderCommandMp4(benchmark::State& state) {
    const auto file = scratch("_command.mp4");
    const std::string command = std::string("QUOR_PLUGIN_PATH='") + QUOR_BUILD_PLUGIN_DIR + "' '" + QUOR_BINARY +
                                "' render _Quor_PerlinNoise Iterations=10000 Frequency=0.05 --duration 10 --fps 60 "
                                "--width 1920 --height 1080 -o '" +
                                file.string() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("quor render failed");
    std::filesystem::remove(file);
    state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x realtime"] =
        benchmark::Counter(kFrames / kFps, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(RenderCommandMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
        mp4 = video(picture.style.width, picture.style.height, cores > 4 ? cores - 4 : 1, kVideoEncoderThreads, file);
    }
    std::filesystem::remove(file);
    state.counters["GIF MB"] = static_cast<double>(gif) / 1e6;
    state.counters["MP4 MB"] = static_cast<double>(mp4) / 1e6;
    state.counters["MP4/GIF"] = static_cast<double>(mp4) / static_cast<double>(gif);
}
BENCHMARK(Mp4AgainstGif)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// An animated GIF of 100 frames of a 10000-point noise structure, drawn,
// reduced to palettes and encoded as quor render does: on one thread, and on
// the cores available (at most 8 and all of them), in one run for the ratio.
// The frames are evaluated once beforehand; evaluation is sequential in any
// case and not what is measured here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/core/PatchInstance.h"
#include "host/core/PatchRegistry.h"
#include "host/core/PortAssignment.h"
#include "host/output/NumericTable.h"
#include "host/render/FramePipeline.h"
#include "host/render/GifAnimation.h"
#include "host/render/PlotView.h"
#include "host/render/Renderer.h"

#include "bench/NoiseFrames.h"

namespace {

using namespace quor;

constexpr int kFrames = 100;

using Frames = bench::NoiseFrames;

const Frames& frames() {
    static const Frames f = bench::noiseFrames(kFrames, 0.1);
    return f;
}

std::string animation(unsigned jobs) {
    const Frames& f = frames();
    GifAnimation gif(f.picture.style.width, f.picture.style.height, 10, jobs);
    for (const auto& data : f.data) gif.add(f.picture, data);
    return gif.finish();
}

void gifOfFrames(benchmark::State& state) {
    const auto jobs = static_cast<unsigned>(state.range(0));
    frames();
    std::size_t bytes = 0;
    for (auto _ : state) bytes = animation(jobs).size();
    state.counters["jobs"] = jobs;
    state.counters["cores"] = availableCores();
    state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void jobCounts(benchmark::internal::Benchmark* b) {
    const unsigned cores = availableCores();
    b->Arg(1);
    if (cores > 8) b->Arg(8);
    if (cores > 1) b->Arg(cores);
}

BENCHMARK(gifOfFrames)->Apply(jobCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

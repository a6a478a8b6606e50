// What evaluating in a worker process costs: one evaluation of the noise
// patch and its JSON, through the C API's ordinary host and its isolated
// host, at a small and a large output. The difference is the worker's round
// trips and the output's bytes crossing the socket.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "quor/quor.h"

namespace {

void evaluate(benchmark::State& state, bool isolated) {
    quor_host* host = nullptr;
    const quor_status opened = isolated ? quor_host_open_isolated(QUOR_BUILD_PLUGIN_DIR, &host)
                                        : quor_host_open(QUOR_BUILD_PLUGIN_DIR, &host);
    quor_patch* patch = nullptr;
    if (opened != QUOR_OK || quor_patch_create(host, "_Quor_PerlinNoise", &patch) != QUOR_OK) {
        state.SkipWithError(quor_host_message(host));
        quor_host_release(host);
        return;
    }
    quor_patch_set_index(patch, "Iterations", static_cast<std::uint64_t>(state.range(0)));
    double time = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        time += 1.0 / 60;
        const char* json = nullptr;
        std::size_t length = 0;
        if (quor_patch_evaluate(patch, time) != QUOR_OK || quor_patch_output_json(patch, &json, &length) != QUOR_OK) {
            state.SkipWithError(quor_patch_message(patch));
            break;
        }
        bytes += length;
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    quor_patch_release(patch);
    quor_host_release(host);
}

void BM_InProcess(benchmark::State& state) { evaluate(state, false); }
void BM_Isolated(benchmark::State& state) { evaluate(state, true); }

}  // namespace

BENCHMARK(BM_InProcess)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Isolated)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

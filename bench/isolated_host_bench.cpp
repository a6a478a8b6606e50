// What evaluating in a worker process costs: one evaluation of the noise
// patch and its JSON, through the C API's ordinary host and its isolated
// host, at a small and a large output. The difference is the worker's round
// trips and the output's bytes crossing the socket. Then isolated hosts on
// 1 and 8 threads, one host per thread: their evaluations per second of
// wall time, which grow with the threads since hosts share no lock (the goal:
// eight at least four times one). In-process hosts on 8 threads are the
// peer, one at a time under the process's evaluation lock.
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

// Each thread its own host and patch; items: evaluations, over wall time.
void onThreads(benchmark::State& state, bool isolated) {
    quor_host* host = nullptr;
    quor_patch* patch = nullptr;
    const quor_status opened = isolated ? quor_host_open_isolated(QUOR_BUILD_PLUGIN_DIR, &host)
                                        : quor_host_open(QUOR_BUILD_PLUGIN_DIR, &host);
    if (opened != QUOR_OK || quor_patch_create(host, "_Quor_PerlinNoise", &patch) != QUOR_OK) {
        state.SkipWithError(quor_host_message(host));
        quor_host_release(host);
        return;
    }
    quor_patch_set_index(patch, "Iterations", static_cast<std::uint64_t>(state.range(0)));
    quor_patch_set_index(patch, "Octaves", 6);
    (void)quor_patch_evaluate(patch, 0);  // the worker started before timing
    double time = state.thread_index();
    for (auto _ : state) {
        time += 1.0 / 60;
        if (quor_patch_evaluate(patch, time) != QUOR_OK) {
            state.SkipWithError(quor_patch_message(patch));
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    quor_patch_release(patch);
    quor_host_release(host);
}

void BM_IsolatedHostsOnThreads(benchmark::State& state) { onThreads(state, true); }
void BM_InProcessHostsOnThreads(benchmark::State& state) { onThreads(state, false); }

}  // namespace

BENCHMARK(BM_InProcess)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Isolated)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
// 2000 points: the evaluation dominates; 1 point: the round trip does.
BENCHMARK(BM_IsolatedHostsOnThreads)->Arg(1)->Arg(2000)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InProcessHostsOnThreads)->Arg(1)->Arg(2000)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

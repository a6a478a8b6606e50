// Input at size: the host's paths must grow linearly (or n log n) with what
// they are given. Each benchmark runs at two sizes ten times apart; the time
// per item (items_per_second) must stay about the same between them.
//
// - a JSON object of n keys read as a structure;
// - a composition that chains n structure math patches, read and checked;
// - the same chain closed into a cycle, refused with a short message;
// - one frame of the chain evaluated.
#include <benchmark/benchmark.h>

#include <string>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/HostError.h"
#include "host/core/JsonInput.h"

namespace {

using namespace quor;

const PatchRegistry& registry() {
    static const PatchRegistry r = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    return r;
}

std::string keyedObject(std::int64_t n) {
    std::string text = "{";
    for (std::int64_t i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

// n 1-D math patches, each fed by the one before; closed, the last feeds the first.
std::string chain(std::int64_t n, bool closed) {
    std::string text = R"({"patches": {)";
    for (std::int64_t i = 0; i < n; ++i)
        text += (i ? ",\"p" : "\"p") + std::to_string(i) + R"(": {"class": "_Quor_MATH_1DStructure")" +
                (i == 0 && !closed ? R"(, "inputs": {"Structure_A": [1, 2, 3]}})" : "}");
    text += R"(}, "wires": [)";
    for (std::int64_t i = closed ? 0 : 1; i < n; ++i) {
        const std::int64_t from = i == 0 ? n - 1 : i - 1;
        text += std::string(text.back() == '[' ? "" : ",") + R"({"from": "p)" + std::to_string(from) +
                R"(.Result", "to": "p)" + std::to_string(i) + R"(.Structure_A"})";
    }
    return text + "]}";
}

void BM_KeyedStructure(benchmark::State& state) {
    const std::string text = keyedObject(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(structureFromJson(parseJson(text, "bench"), "bench"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyedStructure)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_ChainRead(benchmark::State& state) {
    const Json json = parseJson(chain(state.range(0), false), "bench");
    for (auto _ : state) benchmark::DoNotOptimize(compositionFromJson(json, "chain.json", registry()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChainRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CycleRefused(benchmark::State& state) {
    const Json json = parseJson(chain(state.range(0), true), "bench");
    std::size_t length = 0;
    for (auto _ : state) {
        try {
            compositionFromJson(json, "cycle.json", registry());
        } catch (const UsageError& e) {
            length = std::string(e.what()).size();
        }
    }
    state.counters["message_bytes"] = static_cast<double>(length);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CycleRefused)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ChainFrame(benchmark::State& state) {
    const Composition composition =
        compositionFromJson(parseJson(chain(state.range(0), false), "bench"), "chain.json", registry());
    std::vector<std::string> warnings;
    Evaluator evaluator(composition, warnings);
    double t = 0;
    for (auto _ : state) evaluator.evaluate(t += 1);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChainFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

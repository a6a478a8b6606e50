// Macros: a composition of N uses of a small macro against the same graph
// written out, per frame (the goal: at most 1.05x), and the cost of reading
// each. A use is a noise patch of 100 points blended with a second one by the
// 3-D math patch, its blend published.
#include <benchmark/benchmark.h>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/MacroExpansion.h"

namespace {

using namespace quor;

// Builds one document around a shared macro and measures it in two forms, as written and after
// expandMacros, so that both sides of each comparison come from the same graph. The frame
// benchmarks read the composition once and time only its evaluation; the read benchmarks time
// compositionFromJson and evaluate nothing. Both take the document from withMacros() and the patch
// classes from a registry loaded once, on first use.
const PatchRegistry& registry() {
    static const PatchRegistry r = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    return r;
}

Json withMacros(int uses) {
    Json document = parseJson(R"({
      "macros": { "blend": {
        "patches": {
          "a": { "class": "_Quor_PerlinNoise", "inputs": { "Iterations": 100 } },
          "b": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 2, "Iterations": 100 } },
          "mix": { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp" } } },
        "wires": [ { "from": "a.Perlin Structure", "to": "mix.Structure_A" }, { "from": "b.Perlin Structure", "to": "mix.Structure_B" } ],
        "inputs": { "Blend": "mix.Lerp position" },
        "outputs": { "Cloud": "mix.Result" } } },
      "patches": {}, "outputs": {} })", "bench");
    // Each use gets its own Blend, i / uses: with 100 uses u0 has 0, u25 has 0.25 and u99 has
    // 0.99, so 1 is never reached. Without the cast the integer division would give 0 for every
    // use.
    for (int i = 0; i < uses; ++i) {
        const std::string name = "u" + std::to_string(i);
        document["patches"][name] = {{"macro", "blend"}, {"inputs", {{"Blend", i / static_cast<double>(uses)}}}};
        document["outputs"][name] = name + ".Cloud";
    }
    return document;
}

void frames(benchmark::State& state, const Json& document) {
    const Composition composition = compositionFromJson(document, "bench.json", registry());
    std::vector<std::string> warnings;
    Evaluator evaluator(composition, warnings);
    double time = 0;
    for (auto _ : state) {
        evaluator.evaluate(time);
        // front() needs at least one output, so the document must hold at least one use.
        benchmark::DoNotOptimize(evaluator.outputs().front().value);
        time += 1.0 / 60;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Frame_macroUses(benchmark::State& state) { frames(state, withMacros(static_cast<int>(state.range(0)))); }
void BM_Frame_expanded(benchmark::State& state) {
    // The expansion is done before frames() enters its loop, so it is not timed.
    frames(state, expandMacros(withMacros(static_cast<int>(state.range(0))), "bench.json", registry()));
}

void BM_Read_macroUses(benchmark::State& state) {
    const Json document = withMacros(static_cast<int>(state.range(0)));
    // The temporary composition is destroyed in each iteration, so its teardown is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(compositionFromJson(document, "bench.json", registry()));
}
void BM_Read_expanded(benchmark::State& state) {
    const Json document = expandMacros(withMacros(static_cast<int>(state.range(0))), "bench.json", registry());
    for (auto _ : state) benchmark::DoNotOptimize(compositionFromJson(document, "bench.json", registry()));
}

BENCHMARK(BM_Frame_macroUses)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_expanded)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read_macroUses)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read_expanded)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

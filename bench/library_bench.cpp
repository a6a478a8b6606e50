// The library's goals, each beside its peer in the same run:
// - one number patch's evaluation, as the host runs it (inputs, execute, the
//   published number taken), alone and as a frame of a one-patch composition;
// - 100 chained number patches feeding one noise patch, against the same
//   noise patch fed by one Time patch: the difference is the chain's cost;
// - Transform of 10000 noise points against the structure math "+" of the
//   same points.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/core/StructureConversion.h"

namespace {

using namespace quor;

const PatchRegistry& registry() {
    static const PatchRegistry r = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    return r;
}

std::unique_ptr<PatchInstance> patch(const char* name,
                                     std::initializer_list<std::pair<const char*, const char*>> inputs) {
    auto instance = std::make_unique<PatchInstance>(registry().get(name));
    std::vector<std::string> warnings;
    for (const auto& [port, value] : inputs)
        assignFromText(*instance, instance->patchClass().port(port), value, ".", warnings);
    return instance;
}

void BM_NumberPatch(benchmark::State& state) {
    auto instance = patch("Number Math", {{"Operation", "lerp"}, {"A", "1"}, {"B", "3"}, {"Lerp position", "0.25"}});
    double time = 0;
    for (auto _ : state) {
        instance->execute(time);
        benchmark::DoNotOptimize(instance->output(instance->patchClass().port("Result")));
        time += 1.0 / 60;
    }
}

void evaluate(benchmark::State& state, const std::string& text) {
    Composition composition = compositionFromJson(parseJson(text, "bench"), "bench.json", registry());
    std::vector<std::string> warnings;
    Evaluator evaluator(composition, warnings);
    double time = 0;
    for (auto _ : state) {
        evaluator.evaluate(time);
        benchmark::DoNotOptimize(evaluator.outputs().front().value);
        time += 1.0 / 60;
    }
}

// A wave changes every frame, so the evaluator runs it every frame.
void BM_NumberPatchFrame(benchmark::State& state) {
    evaluate(state, R"({"patches": {"wave": {"class": "Wave", "inputs": {"Period": 4}}}, "outputs": ["wave.Value"]})");
}

// A Time patch, then count Number Math patches each adding 0 to the last,
// into the noise patch's Frequency (1 + t / 1000, within its range).
std::string chainIntoNoise(int count) {
    std::string patches =
        R"("time": {"class": "Time", "inputs": {"Rate": 0.001, "Offset": 1}},
           "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 7, "Iterations": 1000, "Octaves": 4}})";
    std::string wires;
    std::string from = "time.Time";
    for (int i = 0; i < count; ++i) {
        const std::string name = "n" + std::to_string(i);
        patches += ", \"" + name + R"(": {"class": "Number Math", "inputs": {"Operation": "+", "B": 0}})";
        wires += R"({"from": ")" + from + R"(", "to": ")" + name + R"(.A"}, )";
        from = name + ".Result";
    }
    wires += R"({"from": ")" + from + R"(", "to": "noise.Frequency"})";
    return "{\"patches\": {" + patches + "}, \"wires\": [" + wires + "], \"outputs\": [\"noise.Perlin Structure\"]}";
}

void BM_ChainIntoNoise(benchmark::State& state) { evaluate(state, chainIntoNoise(static_cast<int>(state.range(0)))); }

// The published structure of a noise patch of n members, carried to a
// structure input as the host does.
Ref<NSArray> noisePoints(std::size_t n, const char* seed) {
    auto instance = patch("_Quor_PerlinNoise", {{"Seed", seed}, {"Iterations", std::to_string(n).c_str()}});
    instance->execute(0);
    return toInputStructure(instance->output());
}

// Every step: a scale, turns about all three axes, a move.
void BM_Transform(benchmark::State& state) {
    auto instance = patch("Transform", {{"Scale X", "2"}, {"Rotate X", "30"}, {"Rotate Y", "45"}, {"Rotate Z", "60"},
                                        {"Move Z", "1"}});
    instance->setStructure(instance->patchClass().port("Structure"), noisePoints(10000, "1"));
    for (auto _ : state) {
        instance->execute(0);
        benchmark::DoNotOptimize(instance->output());
    }
}

// The spinning cloud's: turns about X and Y.
void BM_TransformTwoAxes(benchmark::State& state) {
    auto instance = patch("Transform", {{"Rotate X", "20"}, {"Rotate Y", "33"}});
    instance->setStructure(instance->patchClass().port("Structure"), noisePoints(10000, "1"));
    for (auto _ : state) {
        instance->execute(0);
        benchmark::DoNotOptimize(instance->output());
    }
}

void BM_MathPlus(benchmark::State& state) {
    auto instance = patch("_Quor_MATH_3DStructure", {{"Operand", "+"}});
    const PatchClass& c = instance->patchClass();
    instance->setStructure(c.port("Structure_A"), noisePoints(10000, "1"));
    instance->setStructure(c.port("Structure_B"), noisePoints(10000, "2"));
    for (auto _ : state) {
        instance->execute(0);
        benchmark::DoNotOptimize(instance->output());
    }
}

}  // namespace

BENCHMARK(BM_NumberPatch)->Name("BM_Library/number_patch");
BENCHMARK(BM_NumberPatchFrame)->Name("BM_Library/number_patch_frame");
BENCHMARK(BM_ChainIntoNoise)->Name("BM_Library/chain_into_noise")->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transform)->Name("BM_Library/transform_10000")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransformTwoAxes)->Name("BM_Library/transform_10000_two_axes")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MathPlus)->Name("BM_Library/math3d_plus_10000")->Unit(benchmark::kMicrosecond);

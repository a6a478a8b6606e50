// Whole evaluations through the loaded bundles, as the host runs them: the
// noise patch at its published maximum and at typical settings, the structure
// math patches over 10000-member structures, and a two-noise lerp
// composition frame. stb_perlin's and libnoise's fbm over as many samples as
// the patch computes run in the same binary for the ratio.
#include <benchmark/benchmark.h>

#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>

#include <libnoise/noise.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/PatchInstance.h"
#include "host/core/PortAssignment.h"
#include "host/core/StructureConversion.h"
#include "platform/NSNumber.h"
#include "platform/NumberRows.h"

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

void noisePatch(benchmark::State& state, const char* iterations, const char* octaves, const char* frequency) {
    auto instance =
        patch("_Quor_PerlinNoise",
              {{"Seed", "100000"}, {"Iterations", iterations}, {"Octaves", octaves}, {"Frequency", frequency}});
    double time = 0;
    for (auto _ : state) {
        instance->execute(time);
        benchmark::DoNotOptimize(instance->output());
        time += 1.0 / 60;
    }
    // Heap bytes of one published structure per member: its objects, and the
    // rows of numbers that stand for members not yet read. Then the same once
    // a reader has taken every member and every number as objects (the
    // container's slot arrays are not counted there).
    const std::size_t members = instance->output()->count();
    auto fresh =
        patch("_Quor_PerlinNoise",
              {{"Seed", "100000"}, {"Iterations", iterations}, {"Octaves", octaves}, {"Frequency", frequency}});
    const std::size_t before = NSObject::liveObjectBytes();
    fresh->execute(0);
    const NSDictionary* published = fresh->output();
    const auto* rows = extensionOf<quor::NumberRowsView>(published);
    const std::size_t rowBytes = rows != nullptr && rows->rows() != nullptr ? rows->rows()->valueBytes() : 0;
    const std::size_t after = NSObject::liveObjectBytes();
    state.counters["bytes_per_member"] = static_cast<double>(after + rowBytes - before) / static_cast<double>(members);
    {
        Ref<NSArray> keys = published->keysInReadingOrder();
        for (std::size_t i = 0; i < keys->count(); ++i) {
            const auto* member = as<NSDictionary>(published->objectForKey(keys->objectAtIndex(i)));
            for (NSObject* key : *member) benchmark::DoNotOptimize(member->objectForKey(key));
        }
    }
    state.counters["bytes_per_member_read"] =
        static_cast<double>(NSObject::liveObjectBytes() + rowBytes - before) / static_cast<double>(members);
    state.counters["members"] = static_cast<double>(members);
}

void BM_NoisePatch_max(benchmark::State& state) { noisePatch(state, "10000", "10", "200"); }
void BM_NoisePatch_typical(benchmark::State& state) { noisePatch(state, "1000", "4", "1"); }

// The peers over as many ten-octave samples as the patch at its maximum
// really computes: member i reads the samples at k = i, 2i and 3i, so the
// distinct k up to 3N (about 2N of them). Both peers are 3-D noise, here at
// z = 0: 8 lattice corners per sample instead of 4, and libnoise computes in
// double. The coordinates stay inside both peers' valid range (stb floors
// through a 32-bit integer): x = 0.31 k, y = 3.141516, up to 2^9 times that
// at the last octave.
std::vector<float> peerPoints() {
    const std::size_t n = 10000;
    std::vector<bool> used(3 * n + 1, false);
    for (std::size_t i = 1; i <= n; ++i) used[i] = used[2 * i] = used[3 * i] = true;
    std::vector<float> xs;
    for (std::size_t k = 1; k <= 3 * n; ++k)
        if (used[k]) xs.push_back(static_cast<float>(0.31 * static_cast<double>(k)));
    return xs;
}

void BM_NoisePatch_stb_fbm(benchmark::State& state) {
    const std::vector<float> xs = peerPoints();
    for (auto _ : state) {
        float sum = 0;
        for (float x : xs) sum += stb_perlin_fbm_noise3(x, 3.141516f, 0.0f, 2.0f, 0.5f, 10);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples"] = static_cast<double>(xs.size());
    state.SetLabel("3-D noise at z = 0, 8 corners");
}

void BM_NoisePatch_libnoise_fbm(benchmark::State& state) {
    const std::vector<float> xs = peerPoints();
    noise::module::Perlin perlin;
    perlin.SetOctaveCount(10);
    perlin.SetFrequency(1.0);
    perlin.SetPersistence(0.5);
    perlin.SetLacunarity(2.0);
    for (auto _ : state) {
        double sum = 0;
        for (float x : xs) sum += perlin.GetValue(x, 3.141516, 0.0);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples"] = static_cast<double>(xs.size());
    state.SetLabel("3-D noise at z = 0, 8 corners, in double");
}

// The published structure of a noise patch of n members, carried to a
// structure input as the host does.
Ref<NSArray> noisePoints(std::size_t n, const char* seed) {
    auto instance = patch("_Quor_PerlinNoise", {{"Seed", seed}, {"Iterations", std::to_string(n).c_str()}});
    instance->execute(0);
    return toInputStructure(instance->output());
}

// A plain dictionary of n point members {X, Y, Z} under index keys, each
// member a dictionary of its own, carried to a structure input.
Ref<NSArray> points(std::size_t n, double offset) {
    auto keys = NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                          NSString::stringWithUTF8String("Z"));
    auto structure = NSMutableDictionary::dictionaryWithCapacity(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double values[3] = {offset + static_cast<double>(i), offset * 2 + static_cast<double>(i),
                                  offset * 3 + static_cast<double>(i)};
        structure->setObjectForKey(NSDictionary::dictionaryWithDoublesForKeys(values, keys.get()),
                                   NSString::stringWithFormat("%i", static_cast<int>(i + 1)));
    }
    return toInputStructure(structure.get());
}

Ref<NSArray> numbers(std::size_t n, double offset) {
    std::vector<Ref<NSObject>> members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i) members.push_back(NSNumber::numberWithDouble(offset + static_cast<double>(i)));
    return NSArray::arrayWithVector(std::move(members));
}

void math(benchmark::State& state, const char* name, Ref<NSArray> a, Ref<NSArray> b) {
    auto instance = patch(name, {{"Operand", "lerp"}, {"Lerp position", "0.25"}});
    const PatchClass& c = instance->patchClass();
    instance->setStructure(c.port("Structure_A"), std::move(a));
    instance->setStructure(c.port("Structure_B"), std::move(b));
    for (auto _ : state) {
        instance->execute(0);
        benchmark::DoNotOptimize(instance->output());
    }
}

void BM_Math3D(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    math(state, "_Quor_MATH_3DStructure", noisePoints(n, "1"), noisePoints(n, "2"));
}

void BM_Math3D_dictionaries(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    math(state, "_Quor_MATH_3DStructure", points(n, 1), points(n, 2));
}

void BM_Math1D(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    math(state, "_Quor_MATH_1DStructure", numbers(n, 1), numbers(n, 2));
}

void BM_Composition_lerp_max(benchmark::State& state) {
    const char* text = R"({
      "patches": {
        "noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 7, "Iterations": 10000, "Octaves": 10, "Frequency": 200 } },
        "drift": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 8, "Iterations": 10000, "Octaves": 10, "Frequency": 200 } },
        "mix":   { "class": "_Quor_MATH_3DStructure", "inputs": { "Operand": "lerp", "Lerp position": 0.25 } } },
      "wires": [ { "from": "noise.Perlin Structure", "to": "mix.Structure_A" },
                 { "from": "drift.Perlin Structure", "to": "mix.Structure_B" } ] })";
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

}  // namespace

BENCHMARK(BM_NoisePatch_max)->Name("BM_NoisePatch/max")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoisePatch_typical)->Name("BM_NoisePatch/typical")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoisePatch_stb_fbm)->Name("BM_NoisePatch/stb_fbm_same_samples")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoisePatch_libnoise_fbm)->Name("BM_NoisePatch/libnoise_fbm_same_samples")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Math3D)->Name("BM_Math3D")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Math3D_dictionaries)->Name("BM_Math3D/dictionaries")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Math1D)->Name("BM_Math1D")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composition_lerp_max)->Name("BM_Composition/lerp_max")->Unit(benchmark::kMicrosecond);

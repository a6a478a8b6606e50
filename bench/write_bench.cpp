// Writing the noise patch's maximum-settings output (10000 point members) as
// JSON, CSV, PLY and text (the structure's own description), each from a freshly published structure, beside the
// patch's own evaluation in the same run. The writers hand text to a sink in
// chunks; here the sink only counts bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>

#include "host/core/PatchInstance.h"
#include "host/core/PatchRegistry.h"
#include "host/core/PortAssignment.h"
#include "host/output/Writers.h"

namespace {

using namespace quor;

const PatchRegistry& registry() {
    static const PatchRegistry r = PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    return r;
}

std::unique_ptr<PatchInstance> maxNoise() {
    auto instance = std::make_unique<PatchInstance>(registry().get("_Quor_PerlinNoise"));
    std::vector<std::string> warnings;
    for (const auto& [port, value] :
         {std::pair{"Seed", "100000"}, {"Iterations", "10000"}, {"Octaves", "10"}, {"Frequency", "200"}})
        assignFromText(*instance, instance->patchClass().port(port), value, ".", warnings);
    return instance;
}

void BM_Eval_max(benchmark::State& state) {
    auto instance = maxNoise();
    double time = 0;
    for (auto _ : state) {
        instance->execute(time);
        benchmark::DoNotOptimize(instance->output());
        time += 1.0 / 60;
    }
}

void write(benchmark::State& state, OutputFormat format) {
    auto instance = maxNoise();
    double time = 0;
    std::size_t bytes = 0;
    const TextSink sink = [&](std::string_view text) { bytes += text.size(); };
    for (auto _ : state) {
        state.PauseTiming();
        instance->execute(time);  // a fresh structure, its members not yet read
        time += 1.0 / 60;
        state.ResumeTiming();
        writeStructure(instance->output(), format, sink);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Write_json_max(benchmark::State& state) { write(state, OutputFormat::Json); }
void BM_Write_csv_max(benchmark::State& state) { write(state, OutputFormat::Csv); }
void BM_Write_ply_max(benchmark::State& state) { write(state, OutputFormat::Ply); }
void BM_Write_text_max(benchmark::State& state) { write(state, OutputFormat::Text); }

}  // namespace

BENCHMARK(BM_Eval_max)->Name("BM_Write/eval_only/max")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write_json_max)->Name("BM_Write/json/max")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write_csv_max)->Name("BM_Write/csv/max")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write_ply_max)->Name("BM_Write/ply/max")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write_text_max)->Name("BM_Write/text/max")->Unit(benchmark::kMicrosecond);

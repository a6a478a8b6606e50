// Rows into a structure input through the C API, against a memcpy of the
// same numbers in the same run: 10^5 points (width 3) and 10^6 numbers
// (width 1), on a patch and on a two-patch composition (whose setters check
// the composition and start it afresh). The JSON path, a text written with
// %.17g and read by quor_*_set_json, is the peer the setters replace.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quor/quor.h"

namespace {

// Times four ways of moving the same numbers: a plain memcpy as the baseline, the row setter on a
// patch, the row setter on a composition, and the JSON setter on a patch. Each benchmark fills its
// input with numbers() before its loop, and the three that use the C API share the host that
// host() opens on first use. Their create, open and set calls go through check(), which ends the
// process on failure, so a failed call yields no figure. Nothing is evaluated, so the figures
// cover the setting of inputs alone.
std::vector<double> numbers(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.001 * static_cast<double>(i) - 17.25;
    return v;
}

quor_host* host() {
    // The static's initializer runs once, on the first call, and later calls return the same
    // pointer. The benchmarks call host() before their loops, which keeps the opening out of the
    // timing.
    static quor_host* h = [] {
        quor_host* opened = nullptr;
        if (quor_host_open(QUOR_BUILD_PLUGIN_DIR, &opened) != QUOR_OK) {
            std::fprintf(stderr, "%s\n", quor_host_message(opened));
            std::abort();
        }
        return opened;
    }();
    return h;
}

void check(quor_status s, const char* message) {
    if (s != QUOR_OK) {
        std::fprintf(stderr, "%s\n", message);
        std::abort();
    }
}

// Width must be 1 or 3: n holds three texts, and any width other than 1 takes the branch that
// reads all three. Width 1 gives a flat list that starts with -17.25, width 3 a list of objects.
// 17 significant digits let a double be read back exactly.
std::string json(const std::vector<double>& v, std::size_t width) {
    std::string out = "[";
    char n[3][32];
    for (std::size_t i = 0; i < v.size() / width; ++i) {
        for (std::size_t k = 0; k < width; ++k) std::snprintf(n[k], sizeof n[k], "%.17g", v[i * width + k]);
        if (i > 0) out += ", ";
        out += width == 1 ? std::string(n[0]) : std::string("{\"X\": ") + n[0] + ", \"Y\": " + n[1] + ", \"Z\": " + n[2] + "}";
    }
    return out + "]";
}

// range(0): members, range(1): width.
void BM_memcpy(benchmark::State& state) {
    const std::vector<double> v = numbers(static_cast<std::size_t>(state.range(0) * state.range(1)));
    std::vector<double> copy(v.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), v.data(), v.size() * sizeof(double));
        // Makes the compiler treat the copied bytes as used, so that it cannot drop the memcpy.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(v.size() * sizeof(double)));
}

void BM_patch_set_rows(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(1));
    const std::vector<double> v = numbers(static_cast<std::size_t>(state.range(0)) * width);
    quor_patch* patch = nullptr;
    check(quor_patch_create(host(), "_Quor_MATH_3DStructure", &patch), quor_host_message(host()));
    for (auto _ : state)
        check(quor_patch_set_rows(patch, "Structure_A", v.data(), v.size() / width, width), quor_patch_message(patch));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(v.size() * sizeof(double)));
    quor_patch_release(patch);
}

void BM_composition_set_rows(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(1));
    const std::vector<double> v = numbers(static_cast<std::size_t>(state.range(0)) * width);
    quor_composition* c = nullptr;
    // The wire feeds Structure_B from n, and Structure_A stays unwired for the setter to fill.
    check(quor_composition_open_string(host(),
                                       "{\"patches\": {\"n\": {\"class\": \"_Quor_PerlinNoise\"},"
                                       " \"m\": {\"class\": \"_Quor_MATH_3DStructure\"}},"
                                       " \"wires\": [{\"from\": \"n.Perlin Structure\", \"to\": \"m.Structure_B\"}],"
                                       " \"outputs\": [\"m.Result\"]}",
                                       nullptr, &c),
          quor_host_message(host()));
    for (auto _ : state)
        check(quor_composition_set_rows(c, "m.Structure_A", v.data(), v.size() / width, width),
              quor_composition_message(c));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(v.size() * sizeof(double)));
    quor_composition_release(c);
}

void BM_patch_set_json(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(1));
    const std::vector<double> v = numbers(static_cast<std::size_t>(state.range(0)) * width);
    quor_patch* patch = nullptr;
    check(quor_patch_create(host(), "_Quor_MATH_3DStructure", &patch), quor_host_message(host()));
    for (auto _ : state) {
        // The text is rebuilt in every iteration, so the figure covers formatting as well as
        // reading.
        const std::string text = json(v, width);
        check(quor_patch_set_json(patch, "Structure_A", text.c_str()), quor_patch_message(patch));
    }
    quor_patch_release(patch);
}

}  // namespace

// Args gives members, then width: 100000 by 3 is 300000 doubles or 2.4 MB, 1000000 by 1 is 8 MB.
#define QUOR_ROWS_SIZES ->Args({100000, 3})->Args({1000000, 1})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_memcpy) QUOR_ROWS_SIZES;
BENCHMARK(BM_patch_set_rows) QUOR_ROWS_SIZES;
BENCHMARK(BM_composition_set_rows) QUOR_ROWS_SIZES;
BENCHMARK(BM_patch_set_json)->Args({100000, 3})->Unit(benchmark::kMillisecond);

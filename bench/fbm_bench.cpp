// The 2-D fractal sum: 30000 points at 10 octaves, quor's batch and scalar
// paths beside stb_perlin and libnoise. Both peers are 3-D noise, called at
// z = 0: 8 lattice corners per sample against quor's 4, and libnoise works
// in double; coordinates (up to 100 times 2^9) stay in both peers' range. Every figure is also reported per
// octave-sample (counter ns_per_octave_sample; items are octave-samples).
// The generators are built before timing; quor's batch includes its
// per-call derived tables.
#include <benchmark/benchmark.h>

// GCC 12 reports the intrinsics' own undefined start values as used, or
// maybe used, uninitialized.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#elif defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "noise/perlin.h"
#include "noise/perlin_batch.h"
#include "noise/perlin_batch_kernels.h"

#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>

#include <libnoise/noise.h>

namespace {

constexpr int kPoints = 30000;
constexpr int kOctaves = 10;

struct Points {
    std::vector<float> x, y;
    Points() : x(kPoints), y(kPoints) {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> d(0.0f, 100.0f);
        for (int i = 0; i < kPoints; ++i) {
            x[i] = d(rng);
            y[i] = d(rng);
        }
    }
};

const Points& points() {
    static const Points p;
    return p;
}

// Runs `body` (one pass over all points) in the benchmark loop, timed on its
// own clock as well so that the counter reads in plain nanoseconds per
// octave-sample.
template <class Body>
void run(benchmark::State& state, Body body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double samples = double(state.iterations()) * kPoints * kOctaves;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["ns_per_octave_sample"] = samples > 0 ? ns / samples : 0.0;
}

Perlin built_generator() {
    Perlin p(kOctaves, 1.0f, 1.0f, 1);
    const float v[2] = {0.5f, 0.5f};
    p.noise2(v);
    return p;
}

void batch(benchmark::State& state, quor::NoisePath path, bool shared_y) {
    if (!quor::noise_path_available(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    state.SetLabel(quor::noise_path_name(path == quor::NoisePath::automatic ? quor::noise_path_selected() : path));
    const Points& pts = points();
    Perlin p = built_generator();
    std::vector<float> out(kPoints);
    run(state, [&] {
        if (shared_y)
            quor::perlin_noise_2D_batch(p, pts.x.data(), 3.141516f, out.data(), kPoints, path);
        else
            quor::perlin_noise_2D_batch(p, pts.x.data(), pts.y.data(), out.data(), kPoints, path);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Fbm2D_quor(benchmark::State& state) { batch(state, quor::NoisePath::automatic, false); }
void BM_Fbm2D_quor_row(benchmark::State& state) { batch(state, quor::NoisePath::automatic, true); }
void BM_Fbm2D_quor_row_avx2(benchmark::State& state) { batch(state, quor::NoisePath::avx2, true); }
void BM_Fbm2D_quor_row_avx512(benchmark::State& state) { batch(state, quor::NoisePath::avx512, true); }
void BM_Fbm2D_quor_avx2(benchmark::State& state) { batch(state, quor::NoisePath::avx2, false); }
void BM_Fbm2D_quor_avx512(benchmark::State& state) { batch(state, quor::NoisePath::avx512, false); }
void BM_Fbm2D_quor_baseline(benchmark::State& state) { batch(state, quor::NoisePath::baseline, false); }

void BM_Fbm2D_quor_scalar(benchmark::State& state) {
    const Points& pts = points();
    Perlin p = built_generator();
    std::vector<float> out(kPoints);
    run(state, [&] {
        for (int i = 0; i < kPoints; ++i) {
            float v[2] = {pts.x[i], pts.y[i]};
            out[i] = p.perlin_noise_2D(v);
        }
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Fbm2D_stb(benchmark::State& state) {
    const Points& pts = points();
    std::vector<float> out(kPoints);
    run(state, [&] {
        for (int i = 0; i < kPoints; ++i)
            out[i] = stb_perlin_fbm_noise3(pts.x[i], pts.y[i], 0.0f, 2.0f, 0.5f, kOctaves);
        benchmark::DoNotOptimize(out.data());
    });
    state.SetLabel("3-D noise at z = 0, 8 corners");
}

void BM_Fbm2D_libnoise(benchmark::State& state) {
    const Points& pts = points();
    noise::module::Perlin perlin;
    perlin.SetOctaveCount(kOctaves);
    perlin.SetFrequency(1.0);
    perlin.SetPersistence(0.5);
    perlin.SetLacunarity(2.0);
    std::vector<double> out(kPoints);
    run(state, [&] {
        for (int i = 0; i < kPoints; ++i) out[i] = perlin.GetValue(pts.x[i], pts.y[i], 0.0);
        benchmark::DoNotOptimize(out.data());
    });
    state.SetLabel("3-D noise at z = 0, 8 corners, in double");
}

// The shared-y crossover: for each SIMD path, the batch size from which the
// octave-row form (a row table built per octave) beats the general form at
// one shared y, both with their per-call tables, each size timed as the best
// of several runs. Reported as counters and as a line beside the threshold
// that the dispatch uses (kRowsFromAvx2, kRowsFromAvx512).
using GeneralKernel = void (*)(const Perlin&, const quor::detail::Derived&, const float*, const float*, float, float*,
                               std::size_t);
using RowsKernel = void (*)(const Perlin&, const quor::detail::Derived&, quor::detail::OctaveRows&, const float*, float,
                            float*, std::size_t);

template <class Body>
double best_ns(Body body) {
    double best = 1e30;
    for (int run = 0; run < 15; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        benchmark::ClobberMemory();
        best =
            std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void crossover(benchmark::State& state, quor::NoisePath path, GeneralKernel general, RowsKernel rows,
               std::size_t threshold) {
    if (!quor::noise_path_available(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const Points& pts = points();
    Perlin p = built_generator();
    std::vector<float> out(kPoints);
    const std::size_t sizes[] = {1024, 1536, 2048,  2560,  3072,  3584,  4096,  5120,
                                 6144, 8192, 10240, 12288, 16384, 20480, 24576, 28672};
    std::size_t from = 0;  // the smallest size from which rows win at every larger size
    for (auto _ : state) {
        from = 0;
        for (std::size_t n : sizes) {
            const double g = best_ns([&] {
                const auto d = std::make_unique<quor::detail::Derived>(p);
                general(p, *d, pts.x.data(), nullptr, 3.141516f, out.data(), n);
            });
            const double r = best_ns([&] {
                const auto d = std::make_unique<quor::detail::Derived>(p);
                const auto t = std::make_unique<quor::detail::OctaveRows>();
                rows(p, *d, *t, pts.x.data(), 3.141516f, out.data(), n);
            });
            if (r < g && from == 0) from = n;
            if (r >= g) from = 0;
        }
    }
    state.counters["crossover_points"] = static_cast<double>(from);
    state.counters["threshold_points"] = static_cast<double>(threshold);
    std::printf("shared-y crossover, %s: the row form is faster from %zu points (%s); the dispatch uses %zu\n",
                quor::noise_path_name(path), from, from ? "measured" : "never, up to 28672", threshold);
}

void BM_SharedYCrossover_avx2(benchmark::State& state) {
    crossover(state, quor::NoisePath::avx2, quor::detail::fbm_avx2, quor::detail::fbm_rows_avx2,
              quor::detail::kRowsFromAvx2);
}
void BM_SharedYCrossover_avx512(benchmark::State& state) {
    crossover(state, quor::NoisePath::avx512, quor::detail::fbm_avx512, quor::detail::fbm_rows_avx512,
              quor::detail::kRowsFromAvx512);
}

// What a lane's table lookup costs each way: sixteen cells read from a
// 1024-entry table by one AVX-512 gather, or by sixteen plain loads, as the
// kernels read them. Counter ns_per_lookup; the gather is skipped where the
// processor lacks AVX-512.
struct Lookups {
    alignas(64) std::uint32_t table[Perlin::TABLE_SIZE];
    std::vector<std::uint32_t> cells;
    Lookups() : cells(16 * 4096) {
        std::mt19937 rng(3);
        for (std::uint32_t& t : table) t = rng() % Perlin::TABLE_SIZE;
        for (std::uint32_t& c : cells) c = rng() % Perlin::TABLE_SIZE;
    }
};

template <class Body>
void lookups(benchmark::State& state, Body body) {
    static const Lookups l;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        sum += body(l);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_lookup"] = benchmark::Counter(static_cast<double>(state.iterations() * l.cells.size()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CellLookup_loads(benchmark::State& state) {
    lookups(state, [](const Lookups& l) {
        std::uint64_t s = 0;
        for (std::uint32_t c : l.cells) s += l.table[c];
        return s;
    });
}

#if defined(__x86_64__)
[[gnu::target("avx512f")]] std::uint64_t gathered(const Lookups& l) {
    __m512i s = _mm512_setzero_si512();
    for (std::size_t i = 0; i < l.cells.size(); i += 16)
        s = _mm512_add_epi32(s, _mm512_i32gather_epi32(_mm512_loadu_si512(l.cells.data() + i), l.table, 4));
    return static_cast<std::uint32_t>(_mm512_reduce_add_epi32(s));
}
#endif

void BM_CellLookup_gather(benchmark::State& state) {
    if (!quor::noise_path_available(quor::NoisePath::avx512)) {
        state.SkipWithError("AVX-512 not available on this processor");
        return;
    }
#if defined(__x86_64__)
    lookups(state, gathered);
#endif
}

}  // namespace

BENCHMARK(BM_SharedYCrossover_avx2)->Name("BM_SharedYCrossover/avx2")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedYCrossover_avx512)->Name("BM_SharedYCrossover/avx512")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fbm2D_quor)->Name("BM_Fbm2D/quor");
BENCHMARK(BM_Fbm2D_quor_avx2)->Name("BM_Fbm2D/quor_avx2");
BENCHMARK(BM_Fbm2D_quor_avx512)->Name("BM_Fbm2D/quor_avx512");
BENCHMARK(BM_Fbm2D_quor_row)->Name("BM_Fbm2D/quor_row");
BENCHMARK(BM_Fbm2D_quor_row_avx2)->Name("BM_Fbm2D/quor_row_avx2");
BENCHMARK(BM_Fbm2D_quor_row_avx512)->Name("BM_Fbm2D/quor_row_avx512");
BENCHMARK(BM_Fbm2D_quor_baseline)->Name("BM_Fbm2D/quor_baseline");
BENCHMARK(BM_Fbm2D_quor_scalar)->Name("BM_Fbm2D/quor_scalar");
BENCHMARK(BM_Fbm2D_stb)->Name("BM_Fbm2D/stb");
BENCHMARK(BM_Fbm2D_libnoise)->Name("BM_Fbm2D/libnoise");
BENCHMARK(BM_CellLookup_loads)->Name("BM_CellLookup/loads");
BENCHMARK(BM_CellLookup_gather)->Name("BM_CellLookup/gather_avx512");

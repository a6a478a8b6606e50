// The 2-D fractal sum: 30000 points at 10 octaves, quor's batch and scalar
// paths beside stb_perlin and libnoise. Every figure is also reported per
// octave-sample (counter ns_per_octave_sample; items are octave-samples).
// The generators are built before timing; quor's batch includes its
// per-call derived tables.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "noise/perlin.h"
#include "noise/perlin_batch.h"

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
}

}  // namespace

BENCHMARK(BM_Fbm2D_quor)->Name("BM_Fbm2D/quor");
BENCHMARK(BM_Fbm2D_quor_avx2)->Name("BM_Fbm2D/quor_avx2");
BENCHMARK(BM_Fbm2D_quor_avx512)->Name("BM_Fbm2D/quor_avx512");
BENCHMARK(BM_Fbm2D_quor_row)->Name("BM_Fbm2D/quor_row");
BENCHMARK(BM_Fbm2D_quor_baseline)->Name("BM_Fbm2D/quor_baseline");
BENCHMARK(BM_Fbm2D_quor_scalar)->Name("BM_Fbm2D/quor_scalar");
BENCHMARK(BM_Fbm2D_stb)->Name("BM_Fbm2D/stb");
BENCHMARK(BM_Fbm2D_libnoise)->Name("BM_Fbm2D/libnoise");

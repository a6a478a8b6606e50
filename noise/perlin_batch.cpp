// The batch forms' dispatch: builds what a kernel reads and picks the kernel
// for the processor at run time. The kernels are in perlin_batch_*.cpp.
#include "noise/perlin_batch.h"

#include <cstdint>
#include <memory>

#include "noise/perlin_batch_kernels.h"

#if defined(__FAST_MATH__)
#error "noise/perlin_batch.cpp must be compiled without -ffast-math: results are bit-exact"
#endif

#if defined(__x86_64__) || defined(__i386__)
#define QUOR_HAVE_X86 1
#else
#define QUOR_HAVE_X86 0
#endif

namespace quor {
namespace detail {

Derived::Derived(const Perlin& p) {
    for (int i = 0; i < Perlin::TABLE_SIZE; ++i)
        pair[i] = static_cast<std::uint32_t>(p.perm[i]) | (static_cast<std::uint32_t>(p.perm[i + 1]) << 16);
    for (int h = 0; h < 2 * Perlin::TABLE_SIZE; ++h) {
        grad[2 * h] = p.grad2[p.perm[h]][0];
        grad[2 * h + 1] = p.grad2[p.perm[h]][1];
    }
}

void OctaveRows::build(const Perlin& p, const Axis& y) {
    wy = y.w;
    for (int c = 0; c < Perlin::TABLE_SIZE; ++c) {
        const int cN = p.perm[c];
        const int cF = p.perm[(c + 1) & Perlin::TABLE_MASK];
        const float* gNN = p.grad2[p.perm[cN + y.i0]];
        const float* gFN = p.grad2[p.perm[cF + y.i0]];
        const float* gNF = p.grad2[p.perm[cN + y.i1]];
        const float* gFF = p.grad2[p.perm[cF + y.i1]];
        float* r = row[c];
        r[0] = gNN[0];
        r[1] = y.f0 * gNN[1];
        r[2] = gFN[0];
        r[3] = y.f0 * gFN[1];
        r[4] = gNF[0];
        r[5] = y.f1 * gNF[1];
        r[6] = gFF[0];
        r[7] = y.f1 * gFF[1];
    }
}

}  // namespace detail

namespace {

bool cpu_has_avx2() {
#if QUOR_HAVE_X86
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

bool cpu_has_avx512() {
#if QUOR_HAVE_X86
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    }();
    return has;
#else
    return false;
#endif
}

NoisePath resolve(NoisePath path) {
    if (path == NoisePath::automatic) return noise_path_selected();
    if (!noise_path_available(path)) return NoisePath::baseline;
    return path;
}

// True when the n floats at a and at b overlap.
bool overlaps(const float* a, const float* b, std::size_t n) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + n * sizeof(float) && y < x + n * sizeof(float);
}

// ys null: every point's y is yshared.
void batch(Perlin& p, const float* xs, const float* ys, float yshared, float* out, std::size_t n, NoisePath path) {
    if (n == 0) return;
    if (p.octaves <= 0) {
        for (std::size_t i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }
    if (p.tables_pending) {
        // The generator's own build check: srand(seed), then its tables.
        const float origin[2] = {0.0f, 0.0f};
        p.noise2(origin);
    }
    const NoisePath chosen = resolve(path);
#if QUOR_HAVE_X86
    // The octave-by-octave form keeps sums in out, so it needs out apart from xs.
    if (!ys && p.octaves <= detail::kRowsOctaves && !overlaps(xs, out, n)) {
        if (chosen == NoisePath::avx512 && n >= detail::kRowsFromAvx512) {
            const auto rows = std::make_unique<detail::OctaveRows>();
            detail::fbm_rows_avx512(p, *rows, xs, yshared, out, n);
            return;
        }
        if (chosen == NoisePath::avx2 && n >= detail::kRowsFromAvx2) {
            const auto rows = std::make_unique<detail::OctaveRows>();
            detail::fbm_rows_avx2(p, *rows, xs, yshared, out, n);
            return;
        }
    }
#endif
    // On the heap: on the stack its place relative to the caller's arrays
    // varies from run to run, and some places cost a third more time.
    const auto derived = std::make_unique<detail::Derived>(p);
    switch (chosen) {
#if QUOR_HAVE_X86
        case NoisePath::avx512:
            detail::fbm_avx512(p, *derived, xs, ys, yshared, out, n);
            return;
        case NoisePath::avx2:
            detail::fbm_avx2(p, *derived, xs, ys, yshared, out, n);
            return;
#endif
        default:
            detail::fbm_baseline(p, *derived, xs, ys, yshared, out, n);
            return;
    }
}

}  // namespace

bool noise_path_available(NoisePath path) {
    switch (path) {
        case NoisePath::avx2:
            return cpu_has_avx2();
        case NoisePath::avx512:
            return cpu_has_avx512();
        default:
            return true;
    }
}

NoisePath noise_path_selected() {
    if (cpu_has_avx512()) return NoisePath::avx512;
    return cpu_has_avx2() ? NoisePath::avx2 : NoisePath::baseline;
}

const char* noise_path_name(NoisePath path) {
    switch (path) {
        case NoisePath::automatic:
            return "automatic";
        case NoisePath::baseline:
            return "baseline";
        case NoisePath::avx2:
            return "avx2";
        case NoisePath::avx512:
            return "avx512";
    }
    return "unknown";
}

void perlin_noise_2D_batch(Perlin& p, const float* x, const float* y, float* out, std::size_t n, NoisePath path) {
    batch(p, x, y, 0.0f, out, n, path);
}

void perlin_noise_2D_batch(Perlin& p, const float* x, float y, float* out, std::size_t n, NoisePath path) {
    batch(p, x, nullptr, y, out, n, path);
}

}  // namespace quor

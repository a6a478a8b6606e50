// The batch forms' dispatch: builds what a kernel reads and picks the kernel
// for the processor at run time. The kernels are in perlin_batch_*.cpp.
#include "noise/perlin_batch.h"

#include <cstdint>
#include <memory>

#include "noise/perlin_batch_kernels.h"

#if defined(__FAST_MATH__)
#error "noise/perlin_batch.cpp must be compiled without -ffast-math: results are bit-exact"
#endif

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#define QUOR_HAVE_X86 1
#else
#define QUOR_HAVE_X86 0
#endif

namespace quor {
namespace detail {

Derived::Derived(const Perlin& p) {
    for (int h = 0; h < 2 * Perlin::TABLE_SIZE; ++h) {
        grad[2 * h] = p.grad2[p.perm[h]][0];
        grad[2 * h + 1] = p.grad2[p.perm[h]][1];
    }
    for (int i = 0; i < Perlin::TABLE_SIZE; ++i) {
        near[i] = grad + 2 * p.perm[i];
        far[i] = grad + 2 * p.perm[i + 1];
    }
}

void OctaveRows::build(const Derived& d, const Axis& y) {
    wy = y.w;
#if defined(__SSE2__)
    // Four floats at a time; the x components are multiplied by one, which
    // leaves them as they are.
    const __m128 lo = _mm_setr_ps(1.0f, y.f0, 1.0f, y.f0), hi = _mm_setr_ps(1.0f, y.f1, 1.0f, y.f1);
#endif
    for (int c = 0; c < Perlin::TABLE_SIZE; ++c) {
        // The gradients of both y corners of each column, as the general
        // kernels read them (see Derived).
        const float* n = d.near[c] + 2 * y.i0;
        const float* f = d.far[c] + 2 * y.i0;
        float* r = row[c];
#if defined(__SSE2__)
        const __m128 vn = _mm_loadu_ps(n), vf = _mm_loadu_ps(f);
        _mm_store_ps(r, _mm_mul_ps(_mm_movelh_ps(vn, vf), lo));
        _mm_store_ps(r + 4, _mm_mul_ps(_mm_movehl_ps(vf, vn), hi));
#else
        r[0] = n[0];
        r[1] = y.f0 * n[1];
        r[2] = f[0];
        r[3] = y.f0 * f[1];
        r[4] = n[2];
        r[5] = y.f1 * n[3];
        r[6] = f[2];
        r[7] = y.f1 * f[3];
#endif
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
    const bool rows = !ys && p.octaves <= detail::kRowsOctaves && !overlaps(xs, out, n) &&
                      ((chosen == NoisePath::avx512 && n >= detail::kRowsFromAvx512) ||
                       (chosen == NoisePath::avx2 && n >= detail::kRowsFromAvx2));
#endif
    // On the heap: on the stack its place relative to the caller's arrays
    // varies from run to run, and some places cost a third more time.
    const auto derived = std::make_unique<detail::Derived>(p);
#if QUOR_HAVE_X86
    if (rows) {
        const auto table = std::make_unique_for_overwrite<detail::OctaveRows>();
        if (chosen == NoisePath::avx512)
            detail::fbm_rows_avx512(p, *derived, *table, xs, yshared, out, n);
        else
            detail::fbm_rows_avx2(p, *derived, *table, xs, yshared, out, n);
        return;
    }
#endif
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

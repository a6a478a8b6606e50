#include "noise/perlin_batch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "noise/perlin_lattice.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUOR_HAVE_X86 1
#else
#define QUOR_HAVE_X86 0
#endif

#if defined(__FAST_MATH__)
#error "noise/perlin_batch.cpp must be compiled without -ffast-math: results are bit-exact"
#endif

namespace quor {
namespace {

using detail::Axis;
using detail::blend;
using detail::kNaN;
using detail::lattice;

constexpr int kSize = Perlin::TABLE_SIZE;

// Lookup tables derived from a built generator, so that a 2-D sample needs
// one permutation read and two 16-byte gradient reads:
// - pair[i] packs perm[i] (low 16 bits) and perm[i + 1] (high 16 bits): the
//   column hashes cN and cF of near x cell i (perm[1024] equals perm[0]);
// - grad[2h], grad[2h + 1] hold grad2[perm[h]], the gradient of row hash h,
//   for h < 2048. The far y corner of row cN + i0y is read as the next
//   entry: for i0y = 1023 that is entry cN + 1024 in place of cN + 0, equal
//   because the generator's tables repeat with period 1024.
// So 16 bytes at grad + 2 (c + i0y) hold the gradients of both y corners.
struct Derived {
    alignas(64) float grad[2 * 2 * kSize];
    alignas(64) std::uint32_t pair[kSize];

    explicit Derived(const Perlin& p) {
        for (int i = 0; i < kSize; ++i)
            pair[i] = static_cast<std::uint32_t>(p.perm[i]) | (static_cast<std::uint32_t>(p.perm[i + 1]) << 16);
        for (int h = 0; h < 2 * kSize; ++h) {
            grad[2 * h] = p.grad2[p.perm[h]][0];
            grad[2 * h + 1] = p.grad2[p.perm[h]][1];
        }
    }
};

// ---------------------------------------------------------------- baseline

[[gnu::always_inline]] inline float noise2(const Derived& d, float vx, float vy) {
    Axis x, y;
    if (!lattice(vx, x) || !lattice(vy, y)) return kNaN;
    const std::uint32_t c = d.pair[x.i0];
    const float* n = d.grad + 2 * ((c & 0xffff) + y.i0);  // near x: NN, then NF
    const float* f = d.grad + 2 * ((c >> 16) + y.i0);     // far x: FN, then FF
    const float nn = (x.f0 * n[0]) + (y.f0 * n[1]);
    const float fn = (x.f1 * f[0]) + (y.f0 * f[1]);
    const float nf = (x.f0 * n[2]) + (y.f1 * n[3]);
    const float ff = (x.f1 * f[2]) + (y.f1 * f[3]);
    return blend(blend(nn, fn, x.w), blend(nf, ff, x.w), y.w);
}

template <bool SharedY>
void fbm_baseline(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
                  std::size_t n) {
    const float frequency = p.frequency, amplitude = p.amplitude;
    const std::int32_t octaves = p.octaves;
    for (std::size_t i = 0; i < n; ++i) {
        float x = xs[i] * frequency;
        float y = (SharedY ? yshared : ys[i]) * frequency;
        float sum = 0.0f;
        float weight = amplitude;
        for (std::int32_t octave = 0; octave < octaves; ++octave) {
            sum = noise2(d, x, y) * weight + sum;
            x = x + x;
            y = y + y;
            weight = 0.5f * weight;
        }
        out[i] = std::isnan(sum) ? kNaN : sum;
    }
}

// -------------------------------------------------------------------- AVX2
#if QUOR_HAVE_X86
#define QUOR_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct AxisV {
    __m256i i0;  // near cell; the far cell is never needed (see Derived)
    __m256 f0, f1, w;
};

QUOR_AVX2 __m256 abs_ps(__m256 v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }

// The lattice set-up of `lattice`, eight lanes at a time, same operations.
QUOR_AVX2 AxisV lattice_v(__m256 c) {
    const __m256i mask = _mm256_set1_epi32(Perlin::TABLE_MASK);
    const __m256 t = _mm256_add_ps(c, _mm256_set1_ps(Perlin::LATTICE_BIAS));
    const __m256i k = _mm256_cvttps_epi32(t);
    __m256i i0 = _mm256_and_si256(k, mask);
    __m256 f0 = _mm256_sub_ps(t, _mm256_cvtepi32_ps(k));
    // Lanes with |t| >= 2^31, infinite or NaN.
    const __m256 out = _mm256_cmp_ps(abs_ps(t), _mm256_set1_ps(detail::kTwo31), _CMP_NLT_UQ);
    if (__builtin_expect(!_mm256_testz_ps(out, out), 0)) {
        // Floor modulo 1024, exact for whole numbers: t - 1024 floor(t / 1024).
        const __m256 q = _mm256_floor_ps(_mm256_mul_ps(t, _mm256_set1_ps(1.0f / kSize)));
        const __m256 r = _mm256_sub_ps(t, _mm256_mul_ps(q, _mm256_set1_ps(float(kSize))));
        const __m256i cell = _mm256_and_si256(_mm256_cvttps_epi32(r), mask);
        i0 = _mm256_blendv_epi8(i0, cell, _mm256_castps_si256(out));
        // Near offset +0 where t is finite, NaN (so a NaN sample) where it is not.
        const __m256 off = abs_ps(_mm256_mul_ps(t, _mm256_setzero_ps()));
        f0 = _mm256_blendv_ps(f0, off, out);
    }
    const __m256 one = _mm256_set1_ps(1.0f);
    AxisV a;
    a.i0 = i0;
    a.f0 = f0;
    a.f1 = _mm256_sub_ps(f0, one);
    a.w = _mm256_mul_ps(_mm256_mul_ps(f0, f0),
                        _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), f0)));
    return a;
}

// In-lane 4x4 transposes of rows r[l] = [lane l | lane l + 4], each half
// holding four consecutive floats; gives the four columns in lane order.
QUOR_AVX2 void transpose4(const __m256 r[4], __m256& c0, __m256& c1, __m256& c2, __m256& c3) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    c0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    c1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    c2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
    c3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
}

QUOR_AVX2 __m256 noise2_v(const Derived& d, __m256 vx, __m256 vy) {
    const AxisV x = lattice_v(vx);
    const AxisV y = lattice_v(vy);
    alignas(32) std::int32_t ix[8], iy[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ix), x.i0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(iy), y.i0);
    const float* g = d.grad;
    __m256 rn[4], rf[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        const std::uint32_t c0 = d.pair[ix[l]], c1 = d.pair[ix[l + 4]];
        rn[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(g + 2 * ((c0 & 0xffff) + iy[l]))),
                                     _mm_loadu_ps(g + 2 * ((c1 & 0xffff) + iy[l + 4])), 1);
        rf[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(g + 2 * ((c0 >> 16) + iy[l]))),
                                     _mm_loadu_ps(g + 2 * ((c1 >> 16) + iy[l + 4])), 1);
    }
    __m256 nn0, nn1, nf0, nf1, fn0, fn1, ff0, ff1;
    transpose4(rn, nn0, nn1, nf0, nf1);
    transpose4(rf, fn0, fn1, ff0, ff1);
    const __m256 nn = _mm256_add_ps(_mm256_mul_ps(x.f0, nn0), _mm256_mul_ps(y.f0, nn1));
    const __m256 fn = _mm256_add_ps(_mm256_mul_ps(x.f1, fn0), _mm256_mul_ps(y.f0, fn1));
    const __m256 nf = _mm256_add_ps(_mm256_mul_ps(x.f0, nf0), _mm256_mul_ps(y.f1, nf1));
    const __m256 ff = _mm256_add_ps(_mm256_mul_ps(x.f1, ff0), _mm256_mul_ps(y.f1, ff1));
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(fn, nn), x.w), nn);
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(ff, nf), x.w), nf);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), y.w), a);
}

// Eight points: loads, runs every octave, stores.
QUOR_AVX2 void fbm8_avx2(const Perlin& p, const Derived& d, const float* xs, __m256 y, float* out) {
    const __m256 freq = _mm256_set1_ps(p.frequency);
    __m256 x = _mm256_mul_ps(_mm256_loadu_ps(xs), freq);
    y = _mm256_mul_ps(y, freq);
    __m256 sum = _mm256_setzero_ps();
    float weight = p.amplitude;
    for (std::int32_t octave = 0; octave < p.octaves; ++octave) {
        const __m256 n = noise2_v(d, x, y);
        sum = _mm256_add_ps(_mm256_mul_ps(n, _mm256_set1_ps(weight)), sum);
        x = _mm256_add_ps(x, x);
        y = _mm256_add_ps(y, y);
        weight = 0.5f * weight;
    }
    const __m256 nan = _mm256_cmp_ps(sum, sum, _CMP_UNORD_Q);
    sum = _mm256_blendv_ps(sum, _mm256_set1_ps(kNaN), nan);
    _mm256_storeu_ps(out, sum);
}

// One octave of a batch whose points share y: the y lattice is the same for
// every point, so per x cell the four corner gradients' x components and
// their y terms (y offset times y component, the same products the query
// forms) fit one 32-byte row, and a lane reads one row instead of a
// permutation pair and two gradient pairs.
struct OctaveRows {
    alignas(64) float row[kSize][8];  // NN.x, f0y NN.y, FN.x, f0y FN.y, NF.x, f1y NF.y, FF.x, f1y FF.y
    float wy;

    void build(const Perlin& p, const Axis& y) {
        wy = y.w;
        for (int c = 0; c < kSize; ++c) {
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
};

// Points from which a shared-y batch builds a row table per octave; below
// it, building the tables costs more than they save.
constexpr std::size_t kRowsFrom = 4096;
// Octaves up to which 2^o, the coordinate scale, is a finite float.
constexpr std::int32_t kRowsOctaves = 127;

// The noise of eight points at one octave, read from the octave's rows.
QUOR_AVX2 __m256 noise2_rows(const OctaveRows& t, __m256 vx) {
    const AxisV x = lattice_v(vx);
    alignas(32) std::int32_t ix[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ix), x.i0);
    __m256 lo[4], hi[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        const float* r0 = t.row[ix[l]];
        const float* r1 = t.row[ix[l + 4]];
        lo[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(r0)), _mm_load_ps(r1), 1);
        hi[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(r0 + 4)), _mm_load_ps(r1 + 4), 1);
    }
    __m256 nnx, nny, fnx, fny, nfx, nfy, ffx, ffy;
    transpose4(lo, nnx, nny, fnx, fny);
    transpose4(hi, nfx, nfy, ffx, ffy);
    const __m256 nn = _mm256_add_ps(_mm256_mul_ps(x.f0, nnx), nny);
    const __m256 fn = _mm256_add_ps(_mm256_mul_ps(x.f1, fnx), fny);
    const __m256 nf = _mm256_add_ps(_mm256_mul_ps(x.f0, nfx), nfy);
    const __m256 ff = _mm256_add_ps(_mm256_mul_ps(x.f1, ffx), ffy);
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(fn, nn), x.w), nn);
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(ff, nf), x.w), nf);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_set1_ps(t.wy)), a);
}

// One octave of eight points: sum += noise at x frequency scale, times w.
QUOR_AVX2 void octave8_rows(const OctaveRows& t, const float* x, __m256 frequency, __m256 scale, __m256 w, bool first,
                            float* sum) {
    const __m256 v = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(x), frequency), scale);
    // The first octave adds to +0, as the query's sum starts.
    const __m256 before = first ? _mm256_setzero_ps() : _mm256_loadu_ps(sum);
    _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_mul_ps(noise2_rows(t, v), w), before));
}

// The shared-y fractal sum octave by octave: out[] carries each point's sum
// from one octave to the next, so one octave's rows serve every point. The
// coordinate at octave o is the scaled coordinate times 2^o, exactly what o
// doublings give (both are exact up to the same overflow to infinity).
__attribute__((target("avx2"))) void fbm_rows_avx2(const Perlin& p, const float* xs, float yshared, float* out,
                                                   std::size_t n) {
    // The last n % 8 points run in a padded block of their own.
    const std::size_t whole = n & ~std::size_t{7};
    alignas(32) float tailX[8] = {}, tailSum[8] = {};
    std::memcpy(tailX, xs + whole, (n - whole) * sizeof(float));
    const __m256 frequency = _mm256_set1_ps(p.frequency);
    const auto rows = std::make_unique<OctaveRows>();
    float y = yshared * p.frequency;
    float weight = p.amplitude;
    float scale = 1.0f;
    for (std::int32_t octave = 0; octave < p.octaves; ++octave) {
        Axis ya;
        if (!lattice(y, ya)) {
            // Every sample of this octave is NaN, so every sum is.
            for (std::size_t i = 0; i < n; ++i) out[i] = kNaN;
            return;
        }
        rows->build(p, ya);
        const __m256 s = _mm256_set1_ps(scale), w = _mm256_set1_ps(weight);
        const bool first = octave == 0;
        for (std::size_t i = 0; i < whole; i += 8) octave8_rows(*rows, xs + i, frequency, s, w, first, out + i);
        if (whole < n) octave8_rows(*rows, tailX, frequency, s, w, first, tailSum);
        y = y + y;
        scale = scale + scale;
        weight = 0.5f * weight;
    }
    std::memcpy(out + whole, tailSum, (n - whole) * sizeof(float));
    const __m256 nan = _mm256_set1_ps(kNaN);
    for (std::size_t i = 0; i < whole; i += 8) {
        const __m256 sum = _mm256_loadu_ps(out + i);
        _mm256_storeu_ps(out + i, _mm256_blendv_ps(sum, nan, _mm256_cmp_ps(sum, sum, _CMP_UNORD_Q)));
    }
    for (std::size_t i = whole; i < n; ++i)
        if (std::isnan(out[i])) out[i] = kNaN;
}

// True when the n floats at a and at b overlap.
bool overlaps(const float* a, const float* b, std::size_t n) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + n * sizeof(float) && y < x + n * sizeof(float);
}

template <bool SharedY>
__attribute__((target("avx2"))) void fbm_avx2(const Perlin& p, const Derived& d, const float* xs, const float* ys,
                                              float yshared, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        fbm8_avx2(p, d, xs + i, SharedY ? _mm256_set1_ps(yshared) : _mm256_loadu_ps(ys + i), out + i);
    if (i < n) {
        // The tail, padded with points on the lattice.
        alignas(32) float tx[8] = {}, ty[8] = {}, to[8];
        const std::size_t m = n - i;
        std::memcpy(tx, xs + i, m * sizeof(float));
        if (!SharedY) std::memcpy(ty, ys + i, m * sizeof(float));
        fbm8_avx2(p, d, tx, SharedY ? _mm256_set1_ps(yshared) : _mm256_load_ps(ty), to);
        std::memcpy(out + i, to, m * sizeof(float));
    }
}
#endif  // QUOR_HAVE_X86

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

NoisePath resolve(NoisePath path) {
    if (path == NoisePath::automatic) return noise_path_selected();
    if (path == NoisePath::avx2 && !cpu_has_avx2()) return NoisePath::baseline;
    return path;
}

template <bool SharedY>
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
    if (chosen == NoisePath::avx2 && SharedY && n >= kRowsFrom && p.octaves <= kRowsOctaves && !overlaps(xs, out, n)) {
        fbm_rows_avx2(p, xs, yshared, out, n);
        return;
    }
#endif
    // On the heap: on the stack its place relative to the caller's arrays
    // varies from run to run, and some places cost a third more time.
    const auto derived = std::make_unique<Derived>(p);
    const Derived& d = *derived;
    switch (chosen) {
#if QUOR_HAVE_X86
        case NoisePath::avx2:
            fbm_avx2<SharedY>(p, d, xs, ys, yshared, out, n);
            return;
#endif
        default:
            fbm_baseline<SharedY>(p, d, xs, ys, yshared, out, n);
            return;
    }
}

}  // namespace

bool noise_path_available(NoisePath path) { return path != NoisePath::avx2 || cpu_has_avx2(); }

NoisePath noise_path_selected() { return cpu_has_avx2() ? NoisePath::avx2 : NoisePath::baseline; }

const char* noise_path_name(NoisePath path) {
    switch (path) {
        case NoisePath::automatic:
            return "automatic";
        case NoisePath::baseline:
            return "baseline";
        case NoisePath::avx2:
            return "avx2";
    }
    return "unknown";
}

void perlin_noise_2D_batch(Perlin& p, const float* x, const float* y, float* out, std::size_t n, NoisePath path) {
    batch<false>(p, x, y, 0.0f, out, n, path);
}

void perlin_noise_2D_batch(Perlin& p, const float* x, float y, float* out, std::size_t n, NoisePath path) {
    batch<true>(p, x, nullptr, y, out, n, path);
}

}  // namespace quor

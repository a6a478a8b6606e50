// The AVX2 kernels: eight points at a time. Compiled with -mavx2 (and no
// FMA: every product and sum is rounded on its own, as in the scalar query).
#include <immintrin.h>

#include <cstring>

#include "noise/perlin_batch_kernels.h"

#if defined(__FAST_MATH__) || !defined(__AVX2__)
#error "noise/perlin_batch_avx2.cpp must be compiled with -mavx2 and without -ffast-math"
#endif

namespace quor::detail {
namespace {

constexpr int kSize = Perlin::TABLE_SIZE;

struct AxisV {
    __m256i i0;  // near cell; the far cell is never needed (see Derived)
    __m256 f0, f1, w;
};

[[gnu::always_inline]] inline __m256 abs_ps(__m256 v) {
    return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

// The lattice set-up of `lattice`, eight lanes at a time, same operations.
[[gnu::always_inline]] inline AxisV lattice_v(__m256 c) {
    const __m256i mask = _mm256_set1_epi32(Perlin::TABLE_MASK);
    const __m256 t = _mm256_add_ps(c, _mm256_set1_ps(Perlin::LATTICE_BIAS));
    const __m256i k = _mm256_cvttps_epi32(t);
    __m256i i0 = _mm256_and_si256(k, mask);
    __m256 f0 = _mm256_sub_ps(t, _mm256_cvtepi32_ps(k));
    // Lanes with |t| >= 2^31, infinite or NaN.
    const __m256 out = _mm256_cmp_ps(abs_ps(t), _mm256_set1_ps(kTwo31), _CMP_NLT_UQ);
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
[[gnu::always_inline]] inline void transpose4(const __m256 r[4], __m256& c0, __m256& c1, __m256& c2, __m256& c3) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    c0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    c1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t2)));
    c2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
    c3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t1), _mm256_castps_pd(t3)));
}

// The two bilinear blends of the corner terms, in the query's order.
[[gnu::always_inline]] inline __m256 blend_v(__m256 nn, __m256 fn, __m256 nf, __m256 ff, __m256 wx, __m256 wy) {
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(fn, nn), wx), nn);
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(ff, nf), wx), nf);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), wy), a);
}

// An octave of eight points in two steps. First the lattice, with the cells
// written to memory: the second step reads them back with one plain load per
// lane, which costs less than taking lanes out of a register, and the
// fractal sum runs this step one octave ahead so that the store has long
// reached the cache when it is read.
struct Cells {
    alignas(32) std::uint32_t ix[8], iy[8];
};

struct Weights {
    __m256 xf0, xf1, xw, yf0, yf1, yw;
};

[[gnu::always_inline]] inline Weights lattice_step(__m256 vx, __m256 vy, Cells& cells) {
    const AxisV x = lattice_v(vx);
    const AxisV y = lattice_v(vy);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cells.ix), x.i0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cells.iy), y.i0);
    return {x.f0, x.f1, x.w, y.f0, y.f1, y.w};
}

// Then the noise: per lane one permutation pair and two 16-byte gradient
// reads (see Derived), transposed into corner columns.
[[gnu::always_inline]] inline __m256 noise_step(const Derived& d, const Weights& a, const Cells& cells) {
    const float* g = d.grad;
    __m256 rn[4], rf[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        // 64-bit sums, so the offsets need no widening.
        const std::uint64_t c0 = d.pair[cells.ix[l]], h0 = cells.iy[l];
        const std::uint64_t c1 = d.pair[cells.ix[l + 4]], h1 = cells.iy[l + 4];
        rn[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(g + 2 * ((c0 & 0xffff) + h0))),
                                     _mm_loadu_ps(g + 2 * ((c1 & 0xffff) + h1)), 1);
        rf[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(g + 2 * ((c0 >> 16) + h0))),
                                     _mm_loadu_ps(g + 2 * ((c1 >> 16) + h1)), 1);
    }
    __m256 nn0, nn1, nf0, nf1, fn0, fn1, ff0, ff1;
    transpose4(rn, nn0, nn1, nf0, nf1);
    transpose4(rf, fn0, fn1, ff0, ff1);
    const __m256 nn = _mm256_add_ps(_mm256_mul_ps(a.xf0, nn0), _mm256_mul_ps(a.yf0, nn1));
    const __m256 fn = _mm256_add_ps(_mm256_mul_ps(a.xf1, fn0), _mm256_mul_ps(a.yf0, fn1));
    const __m256 nf = _mm256_add_ps(_mm256_mul_ps(a.xf0, nf0), _mm256_mul_ps(a.yf1, nf1));
    const __m256 ff = _mm256_add_ps(_mm256_mul_ps(a.xf1, ff0), _mm256_mul_ps(a.yf1, ff1));
    return blend_v(nn, fn, nf, ff, a.xw, a.yw);
}

// Any NaN sum becomes the one NaN a query gives.
[[gnu::always_inline]] inline __m256 one_nan(__m256 sum) {
    return _mm256_blendv_ps(sum, _mm256_set1_ps(kNaN), _mm256_cmp_ps(sum, sum, _CMP_UNORD_Q));
}

// Eight points: loads, runs every octave, stores. The lattice of octave
// o + 1 is worked out before the noise of octave o.
[[gnu::always_inline]] inline void fbm8(const Perlin& p, const Derived& d, const float* xs, __m256 y, float* out) {
    const __m256 freq = _mm256_set1_ps(p.frequency);
    __m256 x = _mm256_mul_ps(_mm256_loadu_ps(xs), freq);
    y = _mm256_mul_ps(y, freq);
    __m256 sum = _mm256_setzero_ps();
    float weight = p.amplitude;
    Cells cells[2];
    Weights now = lattice_step(x, y, cells[0]);
    for (std::int32_t octave = 0; octave < p.octaves; ++octave) {
        x = _mm256_add_ps(x, x);
        y = _mm256_add_ps(y, y);
        Weights next = now;
        if (octave + 1 < p.octaves) next = lattice_step(x, y, cells[(octave + 1) & 1]);
        const __m256 n = noise_step(d, now, cells[octave & 1]);
        now = next;
        sum = _mm256_add_ps(_mm256_mul_ps(n, _mm256_set1_ps(weight)), sum);
        weight = 0.5f * weight;
    }
    _mm256_storeu_ps(out, one_nan(sum));
}

// The noise of eight points at one octave, read from the octave's rows.
[[gnu::always_inline]] inline __m256 noise2_rows(const OctaveRows& t, __m256 vx) {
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
    return blend_v(nn, fn, nf, ff, x.w, _mm256_set1_ps(t.wy));
}

// One octave of eight points: sum += noise at x frequency scale, times w.
[[gnu::always_inline]] inline void octave8_rows(const OctaveRows& t, const float* x, __m256 frequency, __m256 scale,
                                                __m256 w, bool first, float* sum) {
    const __m256 v = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(x), frequency), scale);
    // The first octave adds to +0, as the query's sum starts.
    const __m256 before = first ? _mm256_setzero_ps() : _mm256_loadu_ps(sum);
    _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_mul_ps(noise2_rows(t, v), w), before));
}

// The last n % 8 points of a batch run in a zero-padded block of their own.
struct Tail {
    alignas(32) float x[8] = {}, y[8] = {}, out[8] = {};
    std::size_t at, count;

    Tail(const float* xs, const float* ys, std::size_t n) : at(n & ~std::size_t{7}), count(n - at) {
        std::memcpy(x, xs + at, count * sizeof(float));
        if (ys) std::memcpy(y, ys + at, count * sizeof(float));
    }
    void store(float* dst) const { std::memcpy(dst + at, out, count * sizeof(float)); }
};

template <bool SharedY>
void fbm(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
         std::size_t n) {
    Tail tail(xs, ys, n);  // read before out, which may alias xs or ys, is written
    for (std::size_t i = 0; i < tail.at; i += 8)
        fbm8(p, d, xs + i, SharedY ? _mm256_set1_ps(yshared) : _mm256_loadu_ps(ys + i), out + i);
    if (tail.count) {
        fbm8(p, d, tail.x, SharedY ? _mm256_set1_ps(yshared) : _mm256_load_ps(tail.y), tail.out);
        tail.store(out);
    }
}

}  // namespace

void fbm_avx2(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
              std::size_t n) {
    if (ys)
        fbm<false>(p, d, xs, ys, yshared, out, n);
    else
        fbm<true>(p, d, xs, ys, yshared, out, n);
}

// The shared-y fractal sum octave by octave: out[] carries each point's sum
// from one octave to the next, so one octave's rows serve every point. The
// coordinate at octave o is the scaled coordinate times 2^o, exactly what o
// doublings give (both are exact up to the same overflow to infinity).
void fbm_rows_avx2(const Perlin& p, const Derived& d, OctaveRows& rows, const float* xs, float yshared, float* out,
                   std::size_t n) {
    Tail tail(xs, nullptr, n);
    const __m256 frequency = _mm256_set1_ps(p.frequency);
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
        rows.build(d, ya);
        const __m256 s = _mm256_set1_ps(scale), w = _mm256_set1_ps(weight);
        const bool first = octave == 0;
        for (std::size_t i = 0; i < tail.at; i += 8) octave8_rows(rows, xs + i, frequency, s, w, first, out + i);
        if (tail.count) octave8_rows(rows, tail.x, frequency, s, w, first, tail.out);
        y = y + y;
        scale = scale + scale;
        weight = 0.5f * weight;
    }
    for (std::size_t i = 0; i < tail.at; i += 8) _mm256_storeu_ps(out + i, one_nan(_mm256_loadu_ps(out + i)));
    _mm256_store_ps(tail.out, one_nan(_mm256_load_ps(tail.out)));
    tail.store(out);
}

}  // namespace quor::detail

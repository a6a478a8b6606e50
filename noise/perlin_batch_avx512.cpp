// The AVX-512 kernels (F, BW, DQ, VL): sixteen points at a time. Compiled
// with those target flags; contraction stays off, so every product and sum
// is rounded on its own, as in the scalar query.
// GCC 12 reports the intrinsics' own undefined start values as maybe used
// uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <cstring>

#include "noise/perlin_batch_kernels.h"

#if defined(__FAST_MATH__) || !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512DQ__) || \
    !defined(__AVX512VL__)
#error "noise/perlin_batch_avx512.cpp must be compiled with -mavx512f -mavx512bw -mavx512dq -mavx512vl, no -ffast-math"
#endif

namespace quor::detail {
namespace {

constexpr int kSize = Perlin::TABLE_SIZE;

struct AxisV {
    __m512i i0;  // near cell; the far cell is never needed (see Derived)
    __m512 f0, f1, w;
};

[[gnu::always_inline]] inline __m512 abs_ps(__m512 v) {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff)));
}

// The lattice set-up of `lattice`, sixteen lanes at a time, same operations.
[[gnu::always_inline]] inline AxisV lattice_v(__m512 c) {
    const __m512i mask = _mm512_set1_epi32(Perlin::TABLE_MASK);
    const __m512 t = _mm512_add_ps(c, _mm512_set1_ps(Perlin::LATTICE_BIAS));
    const __m512i k = _mm512_cvttps_epi32(t);
    __m512i i0 = _mm512_and_si512(k, mask);
    __m512 f0 = _mm512_sub_ps(t, _mm512_cvtepi32_ps(k));
    // Lanes with |t| >= 2^31, infinite or NaN.
    const __mmask16 out = _mm512_cmp_ps_mask(abs_ps(t), _mm512_set1_ps(kTwo31), _CMP_NLT_UQ);
    if (__builtin_expect(out != 0, 0)) {
        // Floor modulo 1024, exact for whole numbers: t - 1024 floor(t / 1024).
        const __m512 q = _mm512_roundscale_ps(_mm512_mul_ps(t, _mm512_set1_ps(1.0f / kSize)),
                                              _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512 r = _mm512_sub_ps(t, _mm512_mul_ps(q, _mm512_set1_ps(float(kSize))));
        const __m512i cell = _mm512_and_si512(_mm512_cvttps_epi32(r), mask);
        i0 = _mm512_mask_blend_epi32(out, i0, cell);
        // Near offset +0 where t is finite, NaN (so a NaN sample) where it is not.
        const __m512 off = abs_ps(_mm512_mul_ps(t, _mm512_setzero_ps()));
        f0 = _mm512_mask_blend_ps(out, f0, off);
    }
    AxisV a;
    a.i0 = i0;
    a.f0 = f0;
    a.f1 = _mm512_sub_ps(f0, _mm512_set1_ps(1.0f));
    a.w = _mm512_mul_ps(_mm512_mul_ps(f0, f0),
                        _mm512_sub_ps(_mm512_set1_ps(3.0f), _mm512_mul_ps(_mm512_set1_ps(2.0f), f0)));
    return a;
}

// The two bilinear blends of the corner terms, in the query's order.
[[gnu::always_inline]] inline __m512 blend_v(__m512 nn, __m512 fn, __m512 nf, __m512 ff, __m512 wx, __m512 wy) {
    const __m512 a = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(fn, nn), wx), nn);
    const __m512 b = _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(ff, nf), wx), nf);
    return _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(b, a), wy), a);
}

// In-lane 4x4 transposes of rows r[l] = [lane l | l + 4 | l + 8 | l + 12],
// each quarter holding four consecutive floats; gives the four columns in
// lane order.
[[gnu::always_inline]] inline void transpose4(const __m512 r[4], __m512& c0, __m512& c1, __m512& c2, __m512& c3) {
    const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]);
    const __m512 t1 = _mm512_unpackhi_ps(r[0], r[1]);
    const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]);
    const __m512 t3 = _mm512_unpackhi_ps(r[2], r[3]);
    c0 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t2)));
    c1 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t2)));
    c2 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t1), _mm512_castps_pd(t3)));
    c3 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t1), _mm512_castps_pd(t3)));
}

[[gnu::always_inline]] inline __m128 load4(const float* p) { return _mm_loadu_ps(p); }

// Four 16-byte rows in the four quarters.
[[gnu::always_inline]] inline __m512 quarters(__m128 a, __m128 b, __m128 c, __m128 e) {
    const __m512 v = _mm512_insertf32x4(_mm512_castps128_ps512(a), b, 1);
    return _mm512_insertf32x4(_mm512_insertf32x4(v, c, 2), e, 3);
}

// An octave of sixteen points in two steps. First the lattice, with the
// cells written to memory: the second step reads them back with one plain
// load per lane, which costs less than taking lanes out of a register, and
// the fractal sum runs this step one octave ahead so that the store has
// long reached the cache when it is read.
struct Cells {
    alignas(64) std::uint32_t ix[16], iy[16];
};

struct Weights {
    __m512 xf0, xf1, xw, yf0, yf1, yw;
};

[[gnu::always_inline]] inline Weights lattice_step(__m512 vx, __m512 vy, Cells& cells) {
    const AxisV x = lattice_v(vx);
    const AxisV y = lattice_v(vy);
    _mm512_store_si512(cells.ix, x.i0);
    _mm512_store_si512(cells.iy, y.i0);
    return {x.f0, x.f1, x.w, y.f0, y.f1, y.w};
}

// Then the noise: per lane one permutation pair and two 16-byte gradient
// reads (see Derived), transposed into corner columns.
[[gnu::always_inline]] inline __m512 noise_step(const Derived& d, const Weights& a, const Cells& cells) {
    const float* g = d.grad;
    __m512 rn[4], rf[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        __m128 n[4], f[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            // 64-bit sums, so the offsets need no widening.
            const std::uint64_t c = d.pair[cells.ix[l + 4 * q]], h = cells.iy[l + 4 * q];
            n[q] = load4(g + 2 * ((c & 0xffff) + h));  // near x: NN, then NF
            f[q] = load4(g + 2 * ((c >> 16) + h));     // far x: FN, then FF
        }
        rn[l] = quarters(n[0], n[1], n[2], n[3]);
        rf[l] = quarters(f[0], f[1], f[2], f[3]);
    }
    __m512 nn0, nn1, nf0, nf1, fn0, fn1, ff0, ff1;
    transpose4(rn, nn0, nn1, nf0, nf1);
    transpose4(rf, fn0, fn1, ff0, ff1);
    const __m512 nn = _mm512_add_ps(_mm512_mul_ps(a.xf0, nn0), _mm512_mul_ps(a.yf0, nn1));
    const __m512 fn = _mm512_add_ps(_mm512_mul_ps(a.xf1, fn0), _mm512_mul_ps(a.yf0, fn1));
    const __m512 nf = _mm512_add_ps(_mm512_mul_ps(a.xf0, nf0), _mm512_mul_ps(a.yf1, nf1));
    const __m512 ff = _mm512_add_ps(_mm512_mul_ps(a.xf1, ff0), _mm512_mul_ps(a.yf1, ff1));
    return blend_v(nn, fn, nf, ff, a.xw, a.yw);
}

// Any NaN sum becomes the one NaN a query gives.
[[gnu::always_inline]] inline __m512 one_nan(__m512 sum) {
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(sum, sum, _CMP_UNORD_Q), sum, _mm512_set1_ps(kNaN));
}

// Sixteen points: loads, runs every octave, stores. The lattice of octave
// o + 1 is worked out before the noise of octave o.
[[gnu::always_inline]] inline void fbm16(const Perlin& p, const Derived& d, const float* xs, __m512 y, float* out) {
    const __m512 freq = _mm512_set1_ps(p.frequency);
    __m512 x = _mm512_mul_ps(_mm512_loadu_ps(xs), freq);
    y = _mm512_mul_ps(y, freq);
    __m512 sum = _mm512_setzero_ps();
    float weight = p.amplitude;
    Cells cells[2];
    Weights now = lattice_step(x, y, cells[0]);
    for (std::int32_t octave = 0; octave < p.octaves; ++octave) {
        x = _mm512_add_ps(x, x);
        y = _mm512_add_ps(y, y);
        Weights next = now;
        if (octave + 1 < p.octaves) next = lattice_step(x, y, cells[(octave + 1) & 1]);
        const __m512 n = noise_step(d, now, cells[octave & 1]);
        now = next;
        sum = _mm512_add_ps(_mm512_mul_ps(n, _mm512_set1_ps(weight)), sum);
        weight = 0.5f * weight;
    }
    _mm512_storeu_ps(out, one_nan(sum));
}

// The last n % 16 points of a batch run in a zero-padded block of their own.
struct Tail {
    alignas(64) float x[16] = {}, y[16] = {}, out[16] = {};
    std::size_t at, count;

    Tail(const float* xs, const float* ys, std::size_t n) : at(n & ~std::size_t{15}), count(n - at) {
        std::memcpy(x, xs + at, count * sizeof(float));
        if (ys) std::memcpy(y, ys + at, count * sizeof(float));
    }
    void store(float* dst) const { std::memcpy(dst + at, out, count * sizeof(float)); }
};

template <bool SharedY>
void fbm(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
         std::size_t n) {
    Tail tail(xs, ys, n);  // read before out, which may alias xs or ys, is written
    for (std::size_t i = 0; i < tail.at; i += 16)
        fbm16(p, d, xs + i, SharedY ? _mm512_set1_ps(yshared) : _mm512_loadu_ps(ys + i), out + i);
    if (tail.count) {
        fbm16(p, d, tail.x, SharedY ? _mm512_set1_ps(yshared) : _mm512_load_ps(tail.y), tail.out);
        tail.store(out);
    }
}

// The noise of sixteen points at one octave, read from the octave's rows;
// the cells were written by lattice_step one octave ahead.
[[gnu::always_inline]] inline __m512 noise_rows(const OctaveRows& t, const Weights& a, const Cells& cells) {
    // One 32-byte row per lane, two lanes per register: z[j] holds lanes j
    // and j + 4 for j < 4, lanes j + 4 and j + 8 for the others, so that an
    // 8x8 transpose in each half and one exchange of quarters give every
    // column in lane order.
    __m512 z[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        const int l = j < 4 ? j : j + 4;
        z[j] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_load_ps(t.row[cells.ix[l]])),
                                  _mm256_load_ps(t.row[cells.ix[l + 4]]), 1);
    }
    __m512 u[8];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const __m512* r = z + 4 * h;
        const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]);
        const __m512 t1 = _mm512_unpackhi_ps(r[0], r[1]);
        const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]);
        const __m512 t3 = _mm512_unpackhi_ps(r[2], r[3]);
        u[4 * h + 0] = _mm512_shuffle_ps(t0, t2, 0x44);  // columns 0 and 4
        u[4 * h + 1] = _mm512_shuffle_ps(t0, t2, 0xee);  // columns 1 and 5
        u[4 * h + 2] = _mm512_shuffle_ps(t1, t3, 0x44);  // columns 2 and 6
        u[4 * h + 3] = _mm512_shuffle_ps(t1, t3, 0xee);  // columns 3 and 7
    }
    // Column k < 4 is quarters 0 and 2 of u[k], then of u[k + 4]; column
    // k + 4 is their quarters 1 and 3.
    const __m512 nnx = _mm512_shuffle_f32x4(u[0], u[4], 0x88), nfx = _mm512_shuffle_f32x4(u[0], u[4], 0xdd);
    const __m512 nny = _mm512_shuffle_f32x4(u[1], u[5], 0x88), nfy = _mm512_shuffle_f32x4(u[1], u[5], 0xdd);
    const __m512 fnx = _mm512_shuffle_f32x4(u[2], u[6], 0x88), ffx = _mm512_shuffle_f32x4(u[2], u[6], 0xdd);
    const __m512 fny = _mm512_shuffle_f32x4(u[3], u[7], 0x88), ffy = _mm512_shuffle_f32x4(u[3], u[7], 0xdd);
    const __m512 nn = _mm512_add_ps(_mm512_mul_ps(a.xf0, nnx), nny);
    const __m512 fn = _mm512_add_ps(_mm512_mul_ps(a.xf1, fnx), fny);
    const __m512 nf = _mm512_add_ps(_mm512_mul_ps(a.xf0, nfx), nfy);
    const __m512 ff = _mm512_add_ps(_mm512_mul_ps(a.xf1, ffx), ffy);
    return blend_v(nn, fn, nf, ff, a.xw, _mm512_set1_ps(t.wy));
}

// The x lattice alone, for points that share y.
[[gnu::always_inline]] inline Weights lattice_x_step(__m512 vx, Cells& cells) {
    const AxisV x = lattice_v(vx);
    _mm512_store_si512(cells.ix, x.i0);
    return {x.f0, x.f1, x.w, x.w, x.w, x.w};
}

// The x coordinate of sixteen points at one octave.
[[gnu::always_inline]] inline __m512 octave_x(const float* x, __m512 frequency, __m512 scale) {
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(x), frequency), scale);
}

}  // namespace

void fbm_avx512(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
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
void fbm_rows_avx512(const Perlin& p, const Derived& d, OctaveRows& rows, const float* xs, float yshared, float* out,
                     std::size_t n) {
    Tail tail(xs, nullptr, n);
    const std::size_t blocks = tail.at / 16 + (tail.count ? 1 : 0);
    const __m512 frequency = _mm512_set1_ps(p.frequency);
    const __m512 zero = _mm512_setzero_ps();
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
        const __m512 s = _mm512_set1_ps(scale), w = _mm512_set1_ps(weight);
        const bool first = octave == 0;
        // Block b's lattice is worked out while block b - 1's rows are read.
        auto xAt = [&](std::size_t b) { return b * 16 < tail.at ? xs + b * 16 : tail.x; };
        auto sumAt = [&](std::size_t b) { return b * 16 < tail.at ? out + b * 16 : tail.out; };
        Cells cells[2];
        Weights now = lattice_x_step(octave_x(xAt(0), frequency, s), cells[0]);
        for (std::size_t b = 0; b < blocks; ++b) {
            Weights next = now;
            if (b + 1 < blocks) next = lattice_x_step(octave_x(xAt(b + 1), frequency, s), cells[(b + 1) & 1]);
            float* sum = sumAt(b);
            // The first octave adds to +0, as the query's sum starts.
            const __m512 before = first ? zero : _mm512_loadu_ps(sum);
            _mm512_storeu_ps(sum, _mm512_add_ps(_mm512_mul_ps(noise_rows(rows, now, cells[b & 1]), w), before));
            now = next;
        }
        y = y + y;
        scale = scale + scale;
        weight = 0.5f * weight;
    }
    for (std::size_t i = 0; i < tail.at; i += 16) _mm512_storeu_ps(out + i, one_nan(_mm512_loadu_ps(out + i)));
    _mm512_store_ps(tail.out, one_nan(_mm512_load_ps(tail.out)));
    tail.store(out);
}

}  // namespace quor::detail

// The AVX-512 kernels (F, BW, DQ, VL): sixteen points at a time. Compiled
// with those target flags; contraction stays off, so every product and sum
// is rounded on its own, as in the scalar query.
// GCC 12 reports the intrinsics' own undefined start values as used, or
// maybe used, uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <climits>
#include <cstdint>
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

// The lattice set-up of `lattice`, sixteen lanes at a time, same operations,
// in three parts. The common part truncates. Conversion gives INT32_MIN
// exactly for the lanes with |t| >= 2^31, infinite or NaN (at t = -2^31 as
// well, which belongs to them too); it returns those lanes in `out`.
[[gnu::always_inline]] inline AxisV lattice_common(__m512 c, __m512& t, __mmask16& out) {
    t = _mm512_add_ps(c, _mm512_set1_ps(Perlin::LATTICE_BIAS));
    const __m512i k = _mm512_cvttps_epi32(t);
    out = _mm512_cmpeq_epi32_mask(k, _mm512_set1_epi32(INT32_MIN));
    AxisV a;
    a.i0 = _mm512_and_si512(k, _mm512_set1_epi32(Perlin::TABLE_MASK));
    a.f0 = _mm512_sub_ps(t, _mm512_cvtepi32_ps(k));
    return a;
}

// The rare part, for the lanes in `out`.
[[gnu::always_inline]] inline void lattice_far(__m512 t, __mmask16 out, AxisV& a) {
    // Floor modulo 1024, exact for whole numbers: t - 1024 floor(t / 1024).
    const __m512 q =
        _mm512_roundscale_ps(_mm512_mul_ps(t, _mm512_set1_ps(1.0f / kSize)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 r = _mm512_sub_ps(t, _mm512_mul_ps(q, _mm512_set1_ps(float(kSize))));
    const __m512i cell = _mm512_and_si512(_mm512_cvttps_epi32(r), _mm512_set1_epi32(Perlin::TABLE_MASK));
    a.i0 = _mm512_mask_blend_epi32(out, a.i0, cell);
    // Near offset +0 where t is finite, NaN (so a NaN sample) where it is not.
    const __m512 off = abs_ps(_mm512_mul_ps(t, _mm512_setzero_ps()));
    a.f0 = _mm512_mask_blend_ps(out, a.f0, off);
}

// The far offset and the blend weight, from the near offset.
[[gnu::always_inline]] inline void lattice_weights(AxisV& a) {
    a.f1 = _mm512_sub_ps(a.f0, _mm512_set1_ps(1.0f));
    a.w = _mm512_mul_ps(_mm512_mul_ps(a.f0, a.f0),
                        _mm512_sub_ps(_mm512_set1_ps(3.0f), _mm512_mul_ps(_mm512_set1_ps(2.0f), a.f0)));
}

// Cells and near offsets of one axis.
[[gnu::always_inline]] inline AxisV lattice_cells(__m512 c) {
    __m512 t;
    __mmask16 out;
    AxisV a = lattice_common(c, t, out);
    if (__builtin_expect(out != 0, 0)) lattice_far(t, out, a);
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

// Four 16-byte rows in the four quarters.
[[gnu::always_inline]] inline __m512 quarters(const float* a, const float* b, const float* c, const float* e) {
    const __m512 v = _mm512_insertf32x4(_mm512_castps128_ps512(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
    return _mm512_insertf32x4(_mm512_insertf32x4(v, _mm_loadu_ps(c), 2), _mm_loadu_ps(e), 3);
}

// Any NaN sum becomes the one NaN a query gives.
[[gnu::always_inline]] inline __m512 one_nan(__m512 sum) {
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(sum, sum, _CMP_UNORD_Q), sum, _mm512_set1_ps(kNaN));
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

// A stage of the general sum: sixteen points at one octave. Each lane's two
// cells share one 64-bit word (x cell, then y cell), in the order the
// interleaving stores give: lanes 0 1 4 5 8 9 12 13, then 2 3 6 7 10 11 14 15.
// The rest of the weights follow from the near offsets when they are read.
struct Stage {
    alignas(64) std::uint64_t cells[16];
    __m512 xf0, yf0;

    static constexpr int slot(int lane) { return (lane & 2 ? 8 : 0) + 2 * (lane >> 2) + (lane & 1); }
};

[[gnu::always_inline]] inline void lattice_step(__m512 vx, __m512 vy, Stage& st) {
    __m512 tx, ty;
    __mmask16 outx, outy;
    AxisV x = lattice_common(vx, tx, outx);
    AxisV y = lattice_common(vy, ty, outy);
    if (__builtin_expect((outx | outy) != 0, 0)) {
        lattice_far(tx, outx, x);
        lattice_far(ty, outy, y);
    }
    _mm512_store_si512(st.cells, _mm512_unpacklo_epi32(x.i0, y.i0));
    _mm512_store_si512(st.cells + 8, _mm512_unpackhi_epi32(x.i0, y.i0));
    st.xf0 = x.f0;
    st.yf0 = y.f0;
}

// The noise of a stage: per lane two row pointers and two 16-byte gradient
// reads (see Derived), transposed into corner columns.
[[gnu::always_inline]] inline __m512 noise_step(const Derived& d, const Stage& st) {
    AxisV x, y;
    x.f0 = st.xf0;
    y.f0 = st.yf0;
    lattice_weights(x);
    lattice_weights(y);
    __m512 rn[4], rf[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        const float *n[4], *f[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const std::uint64_t v = st.cells[Stage::slot(l + 4 * q)];
            const std::uint64_t c = static_cast<std::uint32_t>(v), h = v >> 32;
            n[q] = d.near[c] + 2 * h;  // NN, then NF
            f[q] = d.far[c] + 2 * h;   // FN, then FF
        }
        rn[l] = quarters(n[0], n[1], n[2], n[3]);
        rf[l] = quarters(f[0], f[1], f[2], f[3]);
    }
    __m512 nn0, nn1, nf0, nf1, fn0, fn1, ff0, ff1;
    transpose4(rn, nn0, nn1, nf0, nf1);
    transpose4(rf, fn0, fn1, ff0, ff1);
    const __m512 nn = _mm512_add_ps(_mm512_mul_ps(x.f0, nn0), _mm512_mul_ps(y.f0, nn1));
    const __m512 fn = _mm512_add_ps(_mm512_mul_ps(x.f1, fn0), _mm512_mul_ps(y.f0, fn1));
    const __m512 nf = _mm512_add_ps(_mm512_mul_ps(x.f0, nf0), _mm512_mul_ps(y.f1, nf1));
    const __m512 ff = _mm512_add_ps(_mm512_mul_ps(x.f1, ff0), _mm512_mul_ps(y.f1, ff1));
    return blend_v(nn, fn, nf, ff, x.w, y.w);
}

// The general sum, stage by stage: block after block, each through every
// octave. The lattice side keeps the coordinates of the block it works on,
// doubled octave by octave as the query does; it reads a block's points
// before the noise side writes that block's sums, so out may alias xs or ys.
template <bool SharedY>
void fbm(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
         std::size_t n) {
    Tail tail(xs, ys, n);  // read before out, which may alias xs or ys, is written
    const std::size_t blocks = tail.at / 16 + (tail.count ? 1 : 0);
    const auto octaves = static_cast<std::uint64_t>(p.octaves);
    const __m512 frequency = _mm512_set1_ps(p.frequency);

    std::size_t pb = 0;
    std::uint64_t po = 0;
    __m512 px = _mm512_setzero_ps(), py = _mm512_setzero_ps();
    auto produce = [&](Stage& st) {
        if (po == 0) {
            const bool full = pb * 16 < tail.at;
            px = _mm512_mul_ps(_mm512_loadu_ps(full ? xs + pb * 16 : tail.x), frequency);
            py = _mm512_mul_ps(SharedY ? _mm512_set1_ps(yshared) : _mm512_loadu_ps(full ? ys + pb * 16 : tail.y),
                               frequency);
        } else {
            px = _mm512_add_ps(px, px);
            py = _mm512_add_ps(py, py);
        }
        lattice_step(px, py, st);
        if (++po == octaves) {
            po = 0;
            ++pb;
        }
    };

    std::size_t cb = 0;
    std::uint64_t co = 0;
    __m512 sum = _mm512_setzero_ps();
    __m512 weight = _mm512_set1_ps(p.amplitude);
    auto consume = [&](const Stage& st) {
        sum = _mm512_add_ps(_mm512_mul_ps(noise_step(d, st), weight), sum);
        weight = _mm512_mul_ps(_mm512_set1_ps(0.5f), weight);
        if (++co == octaves) {
            _mm512_storeu_ps(cb * 16 < tail.at ? out + cb * 16 : tail.out, one_nan(sum));
            co = 0;
            ++cb;
            sum = _mm512_setzero_ps();
            weight = _mm512_set1_ps(p.amplitude);
        }
    };

    Stage ring[kRing]{};
    run_stages(blocks * octaves, ring, produce, consume);
    if (tail.count) tail.store(out);
}

// A stage of the shared-y sum: the byte offsets of sixteen points' rows in
// the octave's table, and their near x offsets.
struct RowStage {
    alignas(64) std::uint32_t at[16];
    __m512 f0;
};

// The noise of a stage, read from the octave's rows.
[[gnu::always_inline]] inline __m512 noise_rows(const OctaveRows& t, const RowStage& st) {
    AxisV x;
    x.f0 = st.f0;
    lattice_weights(x);
    // One 32-byte row per lane, two lanes per register: z[j] holds lanes j
    // and j + 4 for j < 4, lanes j + 4 and j + 8 for the others, so that an
    // 8x8 transpose in each half and one exchange of quarters give every
    // column in lane order.
    const char* base = reinterpret_cast<const char*>(t.row);
    auto row = [&](int lane) { return _mm256_load_ps(reinterpret_cast<const float*>(base + st.at[lane])); };
    __m512 z[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        const int l = j < 4 ? j : j + 4;
        z[j] = _mm512_insertf32x8(_mm512_castps256_ps512(row(l)), row(l + 4), 1);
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
    const __m512 nn = _mm512_add_ps(_mm512_mul_ps(x.f0, nnx), nny);
    const __m512 fn = _mm512_add_ps(_mm512_mul_ps(x.f1, fnx), fny);
    const __m512 nf = _mm512_add_ps(_mm512_mul_ps(x.f0, nfx), nfy);
    const __m512 ff = _mm512_add_ps(_mm512_mul_ps(x.f1, ffx), ffy);
    return blend_v(nn, fn, nf, ff, x.w, _mm512_set1_ps(t.wy));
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
    auto xAt = [&](std::size_t b) { return b * 16 < tail.at ? xs + b * 16 : tail.x; };
    auto sumAt = [&](std::size_t b) { return b * 16 < tail.at ? out + b * 16 : tail.out; };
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
        std::size_t pb = 0, cb = 0;
        auto produce = [&](RowStage& st) {
            const AxisV x = lattice_cells(_mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(xAt(pb++)), frequency), s));
            _mm512_store_si512(st.at, _mm512_slli_epi32(x.i0, 5));  // 32 bytes a row
            st.f0 = x.f0;
        };
        auto consume = [&](const RowStage& st) {
            float* sum = sumAt(cb++);
            // The first octave adds to +0, as the query's sum starts.
            const __m512 before = first ? _mm512_setzero_ps() : _mm512_loadu_ps(sum);
            _mm512_storeu_ps(sum, _mm512_add_ps(_mm512_mul_ps(noise_rows(rows, st), w), before));
        };
        RowStage ring[kRing]{};
        run_stages(blocks, ring, produce, consume);
        y = y + y;
        scale = scale + scale;
        weight = 0.5f * weight;
    }
    for (std::size_t i = 0; i < tail.at; i += 16) _mm512_storeu_ps(out + i, one_nan(_mm512_loadu_ps(out + i)));
    _mm512_store_ps(tail.out, one_nan(_mm512_load_ps(tail.out)));
    tail.store(out);
}

}  // namespace quor::detail

// The AVX2 kernels: eight points at a time. Compiled with -mavx2 (and no
// FMA: every product and sum is rounded on its own, as in the scalar query).
#include <immintrin.h>

#include <cstdint>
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

// Cells and near offsets of one axis, as `lattice` works them out, eight
// lanes at a time, same operations.
[[gnu::always_inline]] inline AxisV lattice_cells(__m256 c) {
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
    AxisV a;
    a.i0 = i0;
    a.f0 = f0;
    return a;
}

// The far offset and the blend weight, from the near offset.
[[gnu::always_inline]] inline void lattice_weights(AxisV& a) {
    a.f1 = _mm256_sub_ps(a.f0, _mm256_set1_ps(1.0f));
    a.w = _mm256_mul_ps(_mm256_mul_ps(a.f0, a.f0),
                        _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), a.f0)));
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

// Two 16-byte rows in the two halves.
[[gnu::always_inline]] inline __m256 halves(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

// The two bilinear blends of the corner terms, in the query's order.
[[gnu::always_inline]] inline __m256 blend_v(__m256 nn, __m256 fn, __m256 nf, __m256 ff, __m256 wx, __m256 wy) {
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(fn, nn), wx), nn);
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(ff, nf), wx), nf);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, a), wy), a);
}

// Any NaN sum becomes the one NaN a query gives.
[[gnu::always_inline]] inline __m256 one_nan(__m256 sum) {
    return _mm256_blendv_ps(sum, _mm256_set1_ps(kNaN), _mm256_cmp_ps(sum, sum, _CMP_UNORD_Q));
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

// A stage of the general sum: eight points at one octave. Each lane's two
// cells share one 64-bit word (x cell, then y cell), in the order the
// interleaving stores give: lanes 0 1 4 5, then 2 3 6 7. The rest of the
// weights follow from the near offsets when they are read.
struct Stage {
    alignas(32) std::uint64_t cells[8];
    __m256 xf0, yf0;

    static constexpr int slot(int lane) { return (lane & 2 ? 4 : 0) + 2 * (lane >> 2) + (lane & 1); }
};

[[gnu::always_inline]] inline void lattice_step(__m256 vx, __m256 vy, Stage& st) {
    const AxisV x = lattice_cells(vx);
    const AxisV y = lattice_cells(vy);
    _mm256_store_si256(reinterpret_cast<__m256i*>(st.cells), _mm256_unpacklo_epi32(x.i0, y.i0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(st.cells + 4), _mm256_unpackhi_epi32(x.i0, y.i0));
    st.xf0 = x.f0;
    st.yf0 = y.f0;
}

// The noise of a stage: per lane two row pointers and two 16-byte gradient
// reads (see Derived), transposed into corner columns.
[[gnu::always_inline]] inline __m256 noise_step(const Derived& d, const Stage& st) {
    AxisV x, y;
    x.f0 = st.xf0;
    y.f0 = st.yf0;
    lattice_weights(x);
    lattice_weights(y);
    __m256 rn[4], rf[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        const std::uint64_t v0 = st.cells[Stage::slot(l)], v1 = st.cells[Stage::slot(l + 4)];
        const std::uint64_t c0 = static_cast<std::uint32_t>(v0), h0 = v0 >> 32;
        const std::uint64_t c1 = static_cast<std::uint32_t>(v1), h1 = v1 >> 32;
        rn[l] = halves(d.near[c0] + 2 * h0, d.near[c1] + 2 * h1);  // NN, then NF
        rf[l] = halves(d.far[c0] + 2 * h0, d.far[c1] + 2 * h1);    // FN, then FF
    }
    __m256 nn0, nn1, nf0, nf1, fn0, fn1, ff0, ff1;
    transpose4(rn, nn0, nn1, nf0, nf1);
    transpose4(rf, fn0, fn1, ff0, ff1);
    const __m256 nn = _mm256_add_ps(_mm256_mul_ps(x.f0, nn0), _mm256_mul_ps(y.f0, nn1));
    const __m256 fn = _mm256_add_ps(_mm256_mul_ps(x.f1, fn0), _mm256_mul_ps(y.f0, fn1));
    const __m256 nf = _mm256_add_ps(_mm256_mul_ps(x.f0, nf0), _mm256_mul_ps(y.f1, nf1));
    const __m256 ff = _mm256_add_ps(_mm256_mul_ps(x.f1, ff0), _mm256_mul_ps(y.f1, ff1));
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
    const std::size_t blocks = tail.at / 8 + (tail.count ? 1 : 0);
    const auto octaves = static_cast<std::uint64_t>(p.octaves);
    const __m256 frequency = _mm256_set1_ps(p.frequency);

    std::size_t pb = 0;
    std::uint64_t po = 0;
    __m256 px = _mm256_setzero_ps(), py = _mm256_setzero_ps();
    auto produce = [&](Stage& st) {
        if (po == 0) {
            const bool full = pb * 8 < tail.at;
            px = _mm256_mul_ps(_mm256_loadu_ps(full ? xs + pb * 8 : tail.x), frequency);
            py = _mm256_mul_ps(SharedY ? _mm256_set1_ps(yshared) : _mm256_loadu_ps(full ? ys + pb * 8 : tail.y),
                               frequency);
        } else {
            px = _mm256_add_ps(px, px);
            py = _mm256_add_ps(py, py);
        }
        lattice_step(px, py, st);
        if (++po == octaves) {
            po = 0;
            ++pb;
        }
    };

    std::size_t cb = 0;
    std::uint64_t co = 0;
    __m256 sum = _mm256_setzero_ps();
    __m256 weight = _mm256_set1_ps(p.amplitude);
    auto consume = [&](const Stage& st) {
        sum = _mm256_add_ps(_mm256_mul_ps(noise_step(d, st), weight), sum);
        weight = _mm256_mul_ps(_mm256_set1_ps(0.5f), weight);
        if (++co == octaves) {
            _mm256_storeu_ps(cb * 8 < tail.at ? out + cb * 8 : tail.out, one_nan(sum));
            co = 0;
            ++cb;
            sum = _mm256_setzero_ps();
            weight = _mm256_set1_ps(p.amplitude);
        }
    };

    Stage ring[kRing]{};
    run_stages(blocks * octaves, ring, produce, consume);
    if (tail.count) tail.store(out);
}

// A stage of the shared-y sum: the byte offsets of eight points' rows in the
// octave's table, and their near x offsets.
struct RowStage {
    alignas(32) std::uint32_t at[8];
    __m256 f0;
};

// The noise of a stage, read from the octave's rows.
[[gnu::always_inline]] inline __m256 noise_rows(const OctaveRows& t, const RowStage& st) {
    AxisV x;
    x.f0 = st.f0;
    lattice_weights(x);
    const char* base = reinterpret_cast<const char*>(t.row);
    __m256 lo[4], hi[4];
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
        const float* r0 = reinterpret_cast<const float*>(base + st.at[l]);
        const float* r1 = reinterpret_cast<const float*>(base + st.at[l + 4]);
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
    const std::size_t blocks = tail.at / 8 + (tail.count ? 1 : 0);
    const __m256 frequency = _mm256_set1_ps(p.frequency);
    auto xAt = [&](std::size_t b) { return b * 8 < tail.at ? xs + b * 8 : tail.x; };
    auto sumAt = [&](std::size_t b) { return b * 8 < tail.at ? out + b * 8 : tail.out; };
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
        std::size_t pb = 0, cb = 0;
        auto produce = [&](RowStage& st) {
            const AxisV x = lattice_cells(_mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(xAt(pb++)), frequency), s));
            _mm256_store_si256(reinterpret_cast<__m256i*>(st.at), _mm256_slli_epi32(x.i0, 5));  // 32 bytes a row
            st.f0 = x.f0;
        };
        auto consume = [&](const RowStage& st) {
            float* sum = sumAt(cb++);
            // The first octave adds to +0, as the query's sum starts.
            const __m256 before = first ? _mm256_setzero_ps() : _mm256_loadu_ps(sum);
            _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_mul_ps(noise_rows(rows, st), w), before));
        };
        RowStage ring[kRing]{};
        run_stages(blocks, ring, produce, consume);
        y = y + y;
        scale = scale + scale;
        weight = 0.5f * weight;
    }
    for (std::size_t i = 0; i < tail.at; i += 8) _mm256_storeu_ps(out + i, one_nan(_mm256_loadu_ps(out + i)));
    _mm256_store_ps(tail.out, one_nan(_mm256_load_ps(tail.out)));
    tail.store(out);
}

}  // namespace quor::detail

/*
 * Produces gradient noise by hashing the lattice corners around a point through a shuffled table,
 * multiplying each corner's gradient by the offset from that corner, and blending the products.
 * The first query that needs the tables seeds rand() and fills them; later queries only read them.
 * The fractal sums scale the caller's point in place, then add samples while doubling the point
 * and halving the weight. Results depend on the order of the random draws and of the float
 * operations, so reordering either changes the output.
 */
#include "noise/perlin.h"

#include "noise/perlin_lattice.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__FAST_MATH__)
#error "noise/perlin.cpp must be compiled without -ffast-math: results are bit-exact"
#endif

namespace {

using quor::detail::Axis;
using quor::detail::blend;
using quor::detail::kNaN;
using quor::detail::lattice;

// One draw: (rand() mod 2048) - 1024, scaled by 1/1024 (exact).
inline float draw() { return static_cast<float>(std::rand() % 2048 - 1024) * 0.0009765625f; }

// The per-query bodies, shared by the public operations and the fractal sums
// so that the sums run without a call per octave.
struct PerlinOps {
    // Seeding must come before init(), which draws from whatever state rand() is in. init() leaves
    // the flag alone, so it is cleared here.
    [[gnu::always_inline]] static void check(Perlin& p) {
        if (p.tables_pending) {
            std::srand(static_cast<unsigned>(p.seed));
            p.tables_pending = false;
            p.init();
        }
    }

    [[gnu::always_inline]] static float noise2(const Perlin& p, const float* v) {
        Axis x, y;
        if (!lattice(v[0], x) || !lattice(v[1], y)) return kNaN;
        // Permutation values stay below 1024, so adding a y cell can pass the first copy of the
        // table: 1000 + 100 reads perm[1100], which equals perm[76]. The repeated entries replace
        // a mask here.
        const int cN = p.perm[x.i0];
        const int cF = p.perm[x.i1];
        const float* gNN = p.grad2[p.perm[cN + y.i0]];
        const float* gFN = p.grad2[p.perm[cF + y.i0]];
        const float* gNF = p.grad2[p.perm[cN + y.i1]];
        const float* gFF = p.grad2[p.perm[cF + y.i1]];
        const float nn = (x.f0 * gNN[0]) + (y.f0 * gNN[1]);
        const float fn = (x.f1 * gFN[0]) + (y.f0 * gFN[1]);
        const float nf = (x.f0 * gNF[0]) + (y.f1 * gNF[1]);
        const float ff = (x.f1 * gFF[0]) + (y.f1 * gFF[1]);
        // Blends along x first, then y. The batch kernels use the same order, and must to match
        // bit for bit.
        const float a = blend(nn, fn, x.w);
        const float b = blend(nf, ff, x.w);
        return blend(a, b, y.w);
    }

    [[gnu::always_inline]] static float noise3(const Perlin& p, const float* v) {
        Axis x, y, z;
        if (!lattice(v[0], x) || !lattice(v[1], y) || !lattice(v[2], z)) return kNaN;
        const int cN = p.perm[x.i0];
        const int cF = p.perm[x.i1];
        const int hNN = p.perm[cN + y.i0];
        const int hFN = p.perm[cF + y.i0];
        const int hNF = p.perm[cN + y.i1];
        const int hFF = p.perm[cF + y.i1];
        auto dot = [&](int h, float ox, float oy, float oz) {
            const float* g = p.grad3[h];
            return ((ox * g[0]) + (oy * g[1])) + (oz * g[2]);
        };
        // Unlike the 2-D case, the last sum indexes grad3 directly without another pass through
        // perm, so grad3 needs its repeated upper half too.
        const float nnn = dot(hNN + z.i0, x.f0, y.f0, z.f0);
        const float fnn = dot(hFN + z.i0, x.f1, y.f0, z.f0);
        const float nfn = dot(hNF + z.i0, x.f0, y.f1, z.f0);
        const float ffn = dot(hFF + z.i0, x.f1, y.f1, z.f0);
        const float nnf = dot(hNN + z.i1, x.f0, y.f0, z.f1);
        const float fnf = dot(hFN + z.i1, x.f1, y.f0, z.f1);
        const float nff = dot(hNF + z.i1, x.f0, y.f1, z.f1);
        const float fff = dot(hFF + z.i1, x.f1, y.f1, z.f1);
        const float p0 = blend(blend(nnn, fnn, x.w), blend(nfn, ffn, x.w), y.w);
        const float p1 = blend(blend(nnf, fnf, x.w), blend(nff, fff, x.w), y.w);
        return blend(p0, p1, z.w);
    }
};

}  // namespace

Perlin::Perlin(std::int32_t octaves_, float frequency_, float amplitude_, std::int32_t seed_)
    : octaves(octaves_), frequency(frequency_), amplitude(amplitude_), seed(seed_), tables_pending(true) {}

// Uses six draws per entry and one per shuffle step: 6 * 1024 + 1023 = 7167. Each draw has its own
// statement, which fixes their order.
void Perlin::init() {
    for (int e = 0; e < TABLE_SIZE; ++e) {
        perm[e] = e;
        grad1[e] = draw();
        grad2[e][0] = draw();
        grad2[e][1] = draw();
        normalize2(grad2[e]);
        grad3[e][0] = draw();
        grad3[e][1] = draw();
        grad3[e][2] = draw();
        normalize3(grad3[e]);
    }
    for (int e = TABLE_SIZE - 1; e > 0; --e) {
        // The partner comes from the whole table, not just the entries up to e. Swapping keeps
        // every value from 0 to 1023 present exactly once.
        const int j = std::rand() % TABLE_SIZE;
        const int tmp = perm[e];
        perm[e] = perm[j];
        perm[j] = tmp;
    }
    // Upward, so that entries 2048 and 2049 receive entries 0 and 1.
    for (int e = 0; e < TABLE_SIZE + 2; ++e) {
        perm[e + TABLE_SIZE] = perm[e];
        grad1[e + TABLE_SIZE] = grad1[e];
        grad2[e + TABLE_SIZE][0] = grad2[e][0];
        grad2[e + TABLE_SIZE][1] = grad2[e][1];
        grad3[e + TABLE_SIZE][0] = grad3[e][0];
        grad3[e + TABLE_SIZE][1] = grad3[e][1];
        grad3[e + TABLE_SIZE][2] = grad3[e][2];
    }
}

void Perlin::normalize2(float* v) {
    const float s = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (s == 0.0f) return;  // a zero vector stays zero
    // Multiplying by the rounded reciprocal can differ in the last bit from dividing by s.
    const float r = 1.0f / s;
    v[0] = v[0] * r;
    v[1] = v[1] * r;
}

void Perlin::normalize3(float* v) {
    const float s = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    if (s == 0.0f) return;  // a zero vector stays zero
    const float r = 1.0f / s;
    v[0] = v[0] * r;
    v[1] = v[1] * r;
    v[2] = v[2] * r;
}

// For x = 0.25 the biased value 4096.25 falls in cell 0, with offsets 0.25 and -0.75 and weight
// 0.0625 * 2.5 = 0.15625.
float Perlin::noise1(float x) {
    PerlinOps::check(*this);
    Axis a;
    if (!lattice(x, a)) return kNaN;
    const float m0 = a.f0 * grad1[perm[a.i0]];
    const float m1 = a.f1 * grad1[perm[a.i1]];
    return blend(m0, m1, a.w);
}

float Perlin::noise2(const float* v) {
    PerlinOps::check(*this);
    return PerlinOps::noise2(*this, v);
}

float Perlin::noise3(const float* v) {
    PerlinOps::check(*this);
    return PerlinOps::noise3(*this, v);
}

// With frequency 0.5, three octaves and v[0] = 0.5, samples are taken at 0.25, 0.5 and 1 with
// weights of 1, 0.5 and 0.25 times the amplitude, and v[0] ends at 2.
float Perlin::perlin_noise_2D(float* v) {
    v[0] = v[0] * frequency;
    v[1] = v[1] * frequency;
    float sum = 0.0f;
    float weight = amplitude;
    if (octaves > 0) PerlinOps::check(*this);
    for (std::int32_t octave = 0; octave < octaves; ++octave) {
        const float n = PerlinOps::noise2(*this, v);
        sum = n * weight + sum;
        // Doubling is exact until it overflows to infinity; from then on samples are NaN, and so
        // is the sum.
        v[0] = v[0] + v[0];
        v[1] = v[1] + v[1];
        weight = 0.5f * weight;
    }
    // NaN payloads would depend on operand order; give one NaN only.
    return std::isnan(sum) ? kNaN : sum;
}

float Perlin::perlin_noise_3D(float* v) {
    v[0] = v[0] * frequency;
    v[1] = v[1] * frequency;
    v[2] = v[2] * frequency;
    float sum = 0.0f;
    float weight = amplitude;
    // One check before the loop serves every octave; with no octaves, rand() is left untouched.
    if (octaves > 0) PerlinOps::check(*this);
    for (std::int32_t octave = 0; octave < octaves; ++octave) {
        const float n = PerlinOps::noise3(*this, v);
        sum = n * weight + sum;
        v[0] = v[0] + v[0];
        v[1] = v[1] + v[1];
        v[2] = v[2] + v[2];
        weight = 0.5f * weight;
    }
    return std::isnan(sum) ? kNaN : sum;
}

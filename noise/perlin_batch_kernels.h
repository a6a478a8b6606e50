// The kernels behind the batch forms of the fractal sum, one file per
// instruction set (perlin_batch_baseline.cpp, perlin_batch_avx2.cpp, ...),
// each compiled with its own target flags; perlin_batch.cpp picks one at run
// time. Everything here is internal to the noise code.
//
// A kernel file defines no inline function or template that another file
// could share: the linker keeps one copy of such a function, and a copy
// compiled for a wider instruction set must never serve the baseline.
// Helpers live in unnamed namespaces, here and in each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "noise/perlin.h"
#include "noise/perlin_lattice.h"

#pragma GCC visibility push(hidden)
namespace quor::detail {

// Lookup tables derived from a built generator, so that a 2-D sample needs
// two row pointers and two 16-byte gradient reads:
// - grad[2h], grad[2h + 1] hold grad2[perm[h]], the gradient of row hash h,
//   for h < 2048. The far y corner of row cN + i0y is read as the next
//   entry: for i0y = 1023 that is entry cN + 1024 in place of cN + 0, equal
//   because the generator's tables repeat with period 1024;
// - near[i] and far[i] point at grad + 2 perm[i] and grad + 2 perm[i + 1]:
//   the rows of the column hashes cN and cF of near x cell i (perm[1024]
//   equals perm[0]).
// So the 16 bytes at near[i0x] + 2 i0y hold the gradients NN and NF, and
// those at far[i0x] + 2 i0y hold FN and FF. A lane's cells give its
// addresses with two loads and no arithmetic.
struct Derived {
    alignas(64) float grad[2 * 2 * Perlin::TABLE_SIZE];
    alignas(64) const float* near[Perlin::TABLE_SIZE];
    alignas(64) const float* far[Perlin::TABLE_SIZE];

    explicit Derived(const Perlin& p);
    Derived(const Derived&) = delete;  // the row pointers point into this object
    Derived& operator=(const Derived&) = delete;
};

// One octave of a batch whose points share y: the y lattice is the same for
// every point, so per x cell the four corner gradients' x components and
// their y terms (y offset times y component, the same products the query
// forms) fit one 32-byte row, and a lane reads one row instead of a
// pair of row pointers and two gradient pairs.
struct OctaveRows {
    alignas(64) float row[Perlin::TABLE_SIZE][8];  // NN.x, f0y NN.y, FN.x, f0y FN.y, NF.x, f1y NF.y, FF.x, f1y FF.y
    float wy;

    void build(const Derived& d, const Axis& y);
};

// Points from which a shared-y batch builds a row table per octave; below
// it, building the tables costs more than they save. Each is the crossover
// that bench/fbm_bench.cpp measures and prints (BM_SharedYCrossover, the
// median of five runs on an AVX-512 machine, 10 octaves).
inline constexpr std::size_t kRowsFromAvx2 = 3584;
inline constexpr std::size_t kRowsFromAvx512 = 5120;

// Octaves up to which 2^o, the coordinate scale, is a finite float.
inline constexpr std::int32_t kRowsOctaves = 127;

// The SIMD kernels run in stages (a block of points at one octave). A
// stage's lattice is worked out kAhead stages before its noise and parked in
// a ring of kRing slots: the noise reads the cells back with plain loads,
// which costs less than taking lanes out of a register. Read back one stage
// after they are stored, the cells hold the noise up (about a tenth more
// time, measured); two or three stages ahead they do not.
inline constexpr unsigned kRing = 4, kAhead = kRing - 1;

namespace {

// Runs `count` stages: produce(slot) works out the next stage's lattice into
// a slot, consume(slot) the noise of the oldest one, so that stage i is
// produced kAhead stages before it is consumed. Unrolled by the ring's
// length so that every slot is a fixed place. In an unnamed namespace, so
// that each kernel file has its own copy, built with its own flags.
template <class Slot, class Produce, class Consume>
[[gnu::always_inline]] inline void run_stages(std::uint64_t count, Slot (&ring)[kRing], Produce&& produce,
                                              Consume&& consume) {
    for (std::uint64_t i = 0; i < kAhead && i < count; ++i) produce(ring[i]);
    auto stage = [&](auto slot, std::uint64_t i) {
        if (i + kAhead < count) produce(ring[(slot() + kAhead) % kRing]);
        consume(ring[slot()]);
    };
    using S0 = std::integral_constant<unsigned, 0>;
    using S1 = std::integral_constant<unsigned, 1>;
    using S2 = std::integral_constant<unsigned, 2>;
    using S3 = std::integral_constant<unsigned, 3>;
    static_assert(kRing == 4);
    std::uint64_t i = 0;
    for (; i + kRing <= count; i += kRing) {
        stage(S0{}, i);
        stage(S1{}, i + 1);
        stage(S2{}, i + 2);
        stage(S3{}, i + 3);
    }
    if (i < count) stage(S0{}, i);
    if (i + 1 < count) stage(S1{}, i + 1);
    if (i + 2 < count) stage(S2{}, i + 2);
}

}  // namespace

// The general kernels: out[i] is the fractal sum at (xs[i], ys[i]), or at
// (xs[i], yshared) when ys is null. The generator's tables are built and
// octaves > 0. out may alias xs or ys.
void fbm_baseline(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
                  std::size_t n);
void fbm_avx2(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
              std::size_t n);
void fbm_avx512(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
                std::size_t n);

// The shared-y kernels that build one OctaveRows per octave (from d) and carry each
// point's sum in out from octave to octave: out must not overlap xs, and
// octaves <= kRowsOctaves.
void fbm_rows_avx2(const Perlin& p, const Derived& d, OctaveRows& rows, const float* xs, float yshared, float* out,
                   std::size_t n);
void fbm_rows_avx512(const Perlin& p, const Derived& d, OctaveRows& rows, const float* xs, float yshared, float* out,
                     std::size_t n);

}  // namespace quor::detail
#pragma GCC visibility pop

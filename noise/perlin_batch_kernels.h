// The kernels behind the batch forms of the fractal sum, one file per
// instruction set (perlin_batch_baseline.cpp, perlin_batch_avx2.cpp, ...),
// each compiled with its own target flags; perlin_batch.cpp picks one at run
// time. Everything here is internal to the noise code.
//
// A kernel file defines no inline function or template that another file
// could share: the linker keeps one copy of such a function, and a copy
// compiled for a wider instruction set must never serve the baseline.
// Helpers live in each file's unnamed namespace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "noise/perlin.h"
#include "noise/perlin_lattice.h"

#pragma GCC visibility push(hidden)
namespace quor::detail {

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
    alignas(64) float grad[2 * 2 * Perlin::TABLE_SIZE];
    alignas(64) std::uint32_t pair[Perlin::TABLE_SIZE];

    explicit Derived(const Perlin& p);
};

// One octave of a batch whose points share y: the y lattice is the same for
// every point, so per x cell the four corner gradients' x components and
// their y terms (y offset times y component, the same products the query
// forms) fit one 32-byte row, and a lane reads one row instead of a
// permutation pair and two gradient pairs.
struct OctaveRows {
    alignas(64) float row[Perlin::TABLE_SIZE][8];  // NN.x, f0y NN.y, FN.x, f0y FN.y, NF.x, f1y NF.y, FF.x, f1y FF.y
    float wy;

    void build(const Derived& d, const Axis& y);
};

// Points from which a shared-y batch builds a row table per octave; below
// it, building the tables costs more than they save. Each is the crossover
// that bench/fbm_bench.cpp measures and prints (BM_SharedYCrossover, the
// median of three runs on an AVX-512 machine, 10 octaves).
inline constexpr std::size_t kRowsFromAvx2 = 3584;
inline constexpr std::size_t kRowsFromAvx512 = 2560;

// Octaves up to which 2^o, the coordinate scale, is a finite float.
inline constexpr std::int32_t kRowsOctaves = 127;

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

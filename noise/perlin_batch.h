// Batch forms of Perlin::perlin_noise_2D: the fractal sum at many points in
// one call, with SIMD paths chosen at run time (AVX-512, AVX2, or a portable baseline).
//
// Each out[i] equals, bit for bit, what p.perlin_noise_2D would return for
// the point (x[i], y[i]) on the same generator. Like a scalar query, the
// call builds the generator's tables if they are still pending (srand(seed)
// and 7167 draws) unless octaves <= 0 or n == 0; with octaves <= 0 every
// out[i] is +0.0. Nothing else of the generator changes; the inputs are not
// written. The derived lookup tables are made for each call.
//
// The batch relies on the tables as the generator builds them (entry n equal
// to entry n - 1024 above 1023); a caller that edits the public tables by
// hand loses the bit-for-bit guarantee.
//
// Internal to the noise bundle: these symbols are not exported.
#pragma once

#include <cstddef>

#include "noise/perlin.h"

#pragma GCC visibility push(hidden)
namespace quor {

// The implementations of the batch. `automatic` picks the fastest one that
// the processor supports.
enum class NoisePath { automatic, baseline, avx2, avx512 };

// True when the processor (and OS) can run `path`; `automatic` and
// `baseline` always can.
bool noise_path_available(NoisePath path);

// The path that `automatic` resolves to on this machine.
NoisePath noise_path_selected();

const char* noise_path_name(NoisePath path);

// out[i] = perlin_noise_2D of (x[i], y[i]), for i < n. An unavailable path
// falls back to `baseline`. out may alias x or y.
void perlin_noise_2D_batch(Perlin& p, const float* x, const float* y, float* out, std::size_t n,
                           NoisePath path = NoisePath::automatic);

// The same with one y shared by every point (the noise patch's case).
void perlin_noise_2D_batch(Perlin& p, const float* x, float y, float* out, std::size_t n,
                           NoisePath path = NoisePath::automatic);

}  // namespace quor
#pragma GCC visibility pop

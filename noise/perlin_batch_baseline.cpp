// The portable kernel: one point at a time, through the derived tables.
#include <cmath>

#include "noise/perlin_batch_kernels.h"

#if defined(__FAST_MATH__)
#error "noise/perlin_batch_baseline.cpp must be compiled without -ffast-math: results are bit-exact"
#endif

namespace quor::detail {
namespace {

// Both axes must have a finite biased coordinate, or the sample is NaN. Each row pointer covers
// two corners, since the far y gradient directly follows the near one. With row hash 1023 and y
// cell 1023, n[3] is float 2046 + 2046 + 3 = 4095, the last of grad, so no wrap is needed.
[[gnu::always_inline]] inline float noise2(const Derived& d, float vx, float vy) {
    Axis x, y;
    if (!lattice(vx, x) || !lattice(vy, y)) return kNaN;
    const float* n = d.near[x.i0] + 2 * y.i0;  // near x: NN, then NF
    const float* f = d.far[x.i0] + 2 * y.i0;   // far x: FN, then FF
    const float nn = (x.f0 * n[0]) + (y.f0 * n[1]);
    const float fn = (x.f1 * f[0]) + (y.f0 * f[1]);
    const float nf = (x.f0 * n[2]) + (y.f1 * n[3]);
    const float ff = (x.f1 * f[2]) + (y.f1 * f[3]);
    return blend(blend(nn, fn, x.w), blend(nf, ff, x.w), y.w);
}

// With SharedY, ys is never read and may be null. Point i is read before out[i] is written, so out
// may be the same array as xs or ys.
template <bool SharedY>
void fbm(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
         std::size_t n) {
    const float frequency = p.frequency, amplitude = p.amplitude;
    const std::int32_t octaves = p.octaves;
    for (std::size_t i = 0; i < n; ++i) {
        float x = xs[i] * frequency;
        float y = (SharedY ? yshared : ys[i]) * frequency;
        float sum = 0.0f;
        float weight = amplitude;
        for (std::int32_t octave = 0; octave < octaves; ++octave) {
            // With amplitude 1 and three octaves, the weights are 1, 0.5 and 0.25 while the
            // coordinates scale by 1, 2 and 4.
            sum = noise2(d, x, y) * weight + sum;
            x = x + x;
            y = y + y;
            weight = 0.5f * weight;
        }
        // NaNs can differ in sign and payload, so they are replaced by one value to keep results
        // bit-exact.
        out[i] = std::isnan(sum) ? kNaN : sum;
    }
}

}  // namespace

void fbm_baseline(const Perlin& p, const Derived& d, const float* xs, const float* ys, float yshared, float* out,
                  std::size_t n) {
    if (ys)
        fbm<false>(p, d, xs, ys, yshared, out, n);
    else
        fbm<true>(p, d, xs, ys, yshared, out, n);
}

}  // namespace quor::detail

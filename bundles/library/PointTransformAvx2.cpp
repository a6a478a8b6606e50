// Transform's loop compiled with AVX2 (see CMakeLists.txt). Rows of width 3
// are taken four points at a time: their X, Y and Z gathered into one vector
// each, the steps applied lane by lane in the order PointTransform.h gives
// (so each point's bits are the baseline's), and the rows put back.
#include <immintrin.h>

#include "PointTransform.h"
#include "PointTransformKernel.h"
#include "Turn.h"

namespace quor::library {

namespace {

template <bool AboutX, bool AboutY, bool AboutZ>
void fourAtATime(const PointTransform& t, const double* in, double* out, std::size_t count) noexcept {
    const SineCosine ax = sineCosineOfDegrees(t.degrees[0]);
    const SineCosine ay = sineCosineOfDegrees(t.degrees[1]);
    const SineCosine az = sineCosineOfDegrees(t.degrees[2]);
    const __m256d sx = _mm256_set1_pd(t.scale[0]), sy = _mm256_set1_pd(t.scale[1]), sz = _mm256_set1_pd(t.scale[2]);
    const __m256d mx = _mm256_set1_pd(t.move[0]), my = _mm256_set1_pd(t.move[1]), mz = _mm256_set1_pd(t.move[2]);
    const __m256d cx = _mm256_set1_pd(ax.cosine), nx = _mm256_set1_pd(ax.sine);
    const __m256d cy = _mm256_set1_pd(ay.cosine), ny = _mm256_set1_pd(ay.sine);
    const __m256d cz = _mm256_set1_pd(az.cosine), nz = _mm256_set1_pd(az.sine);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const double* p = in + i * 3;
        // a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3
        const __m256d a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4), c = _mm256_loadu_pd(p + 8);
        const __m256d m1 = _mm256_blend_pd(a, b, 0xC);            // x0 y0 x2 y2
        const __m256d m2 = _mm256_permute2f128_pd(a, c, 0x21);    // z0 x1 z2 x3
        const __m256d m3 = _mm256_blend_pd(b, c, 0xC);            // y1 z1 y3 z3
        __m256d x = _mm256_mul_pd(_mm256_shuffle_pd(m1, m2, 0xA), sx);
        __m256d y = _mm256_mul_pd(_mm256_shuffle_pd(m1, m3, 0x5), sy);
        __m256d z = _mm256_mul_pd(_mm256_shuffle_pd(m2, m3, 0xA), sz);
        if constexpr (AboutX) {
            const __m256d y1 = _mm256_sub_pd(_mm256_mul_pd(y, cx), _mm256_mul_pd(z, nx));
            z = _mm256_add_pd(_mm256_mul_pd(y, nx), _mm256_mul_pd(z, cx));
            y = y1;
        }
        if constexpr (AboutY) {
            const __m256d x2 = _mm256_add_pd(_mm256_mul_pd(x, cy), _mm256_mul_pd(z, ny));
            z = _mm256_sub_pd(_mm256_mul_pd(z, cy), _mm256_mul_pd(x, ny));
            x = x2;
        }
        if constexpr (AboutZ) {
            const __m256d x3 = _mm256_sub_pd(_mm256_mul_pd(x, cz), _mm256_mul_pd(y, nz));
            y = _mm256_add_pd(_mm256_mul_pd(x, nz), _mm256_mul_pd(y, cz));
            x = x3;
        }
        x = _mm256_add_pd(x, mx);
        y = _mm256_add_pd(y, my);
        z = _mm256_add_pd(z, mz);
        const __m256d n1 = _mm256_shuffle_pd(x, y, 0x0);  // x0 y0 x2 y2
        const __m256d n2 = _mm256_shuffle_pd(z, x, 0xA);  // z0 x1 z2 x3
        const __m256d n3 = _mm256_shuffle_pd(y, z, 0xF);  // y1 z1 y3 z3
        double* q = out + i * 3;
        _mm256_storeu_pd(q, _mm256_permute2f128_pd(n1, n2, 0x20));
        _mm256_storeu_pd(q + 4, _mm256_blend_pd(n3, n1, 0xC));
        _mm256_storeu_pd(q + 8, _mm256_permute2f128_pd(n2, n3, 0x31));
    }
    detail::transformAnyRows(t, in + i * 3, 3, out + i * 3, count - i);
}

}  // namespace

void transformPointsAvx2(const PointTransform& t, const double* in, std::size_t inWidth, double* out,
                         std::size_t count) noexcept {
    if (inWidth != 3) return detail::transformAnyRows(t, in, inWidth, out, count);
    const auto turns = [&](std::size_t axis) { return cycleOf(t.degrees[axis] / 360.0) != 0.0; };
    switch ((turns(0) ? 1 : 0) | (turns(1) ? 2 : 0) | (turns(2) ? 4 : 0)) {
        case 0:
            return fourAtATime<false, false, false>(t, in, out, count);
        case 1:
            return fourAtATime<true, false, false>(t, in, out, count);
        case 2:
            return fourAtATime<false, true, false>(t, in, out, count);
        case 3:
            return fourAtATime<true, true, false>(t, in, out, count);
        case 4:
            return fourAtATime<false, false, true>(t, in, out, count);
        case 5:
            return fourAtATime<true, false, true>(t, in, out, count);
        case 6:
            return fourAtATime<false, true, true>(t, in, out, count);
        default:
            return fourAtATime<true, true, true>(t, in, out, count);
    }
}

}  // namespace quor::library

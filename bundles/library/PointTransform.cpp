/*
 * Chooses the loop for a batch of points: AVX2 when forced, or when Automatic finds it on this
 * processor, and otherwise the baseline kernel compiled in this file.
 */
#include "PointTransform.h"

#include "PointTransformKernel.h"

namespace quor::library {

bool hasAvx2Path() noexcept { return __builtin_cpu_supports("avx2"); }

void transformPoints(const PointTransform& t, const double* in, std::size_t inWidth, double* out, std::size_t count,
                     TransformPath path) noexcept {
    if (path == TransformPath::Avx2 || (path == TransformPath::Automatic && hasAvx2Path()))
        transformPointsAvx2(t, in, inWidth, out, count);
    else
        detail::transformAnyRows(t, in, inWidth, out, count);
}

}  // namespace quor::library

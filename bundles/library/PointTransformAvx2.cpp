// Transform's loop compiled with AVX2 (see CMakeLists.txt), four points at a time.
#include "PointTransform.h"
#include "PointTransformKernel.h"

namespace quor::library {

void transformPointsAvx2(const PointTransform& t, const double* in, std::size_t inWidth, double* out,
                         std::size_t count) noexcept {
    detail::transformAnyRows(t, in, inWidth, out, count);
}

}  // namespace quor::library

#include "PointTransform.h"

#include "Turn.h"

namespace quor::library {

void transformPoints(const PointTransform& t, const double* in, std::size_t inWidth, double* out,
                     std::size_t count) noexcept {
    const SineCosine ax = sineCosineOfDegrees(t.degrees[0]);
    const SineCosine ay = sineCosineOfDegrees(t.degrees[1]);
    const SineCosine az = sineCosineOfDegrees(t.degrees[2]);
    const double sx = t.scale[0], sy = t.scale[1], sz = t.scale[2];
    const double mx = t.move[0], my = t.move[1], mz = t.move[2];
    for (std::size_t i = 0; i < count; ++i) {
        const double* p = in + i * inWidth;
        double x = p[0] * sx, y = p[1] * sy, z = p[2] * sz;
        const double y1 = y * ax.cosine - z * ax.sine;
        const double z1 = y * ax.sine + z * ax.cosine;
        const double x2 = x * ay.cosine + z1 * ay.sine;
        const double z2 = z1 * ay.cosine - x * ay.sine;
        const double x3 = x2 * az.cosine - y1 * az.sine;
        const double y3 = x2 * az.sine + y1 * az.cosine;
        double* q = out + i * 3;
        q[0] = x3 + mx;
        q[1] = y3 + my;
        q[2] = z2 + mz;
    }
}

}  // namespace quor::library

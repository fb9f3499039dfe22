#include "util/Steps.h"

namespace sampling {

void InitTri(Tri& tri, int count) {
    const auto entries = static_cast<std::size_t>(max(count, 0));
    tri.component.assign(entries, 0);
    tri.componentMass.assign(entries, 0);
    tri.componentCount.assign(entries, 0);
    tri.isolated.assign(entries, 0);
}

void LibereTri(Tri& tri) { tri = Tri{}; }

void DisablePrototype(std::span<const double> radius,
                      std::span<const double> row,
                      int count,
                      std::span<int> frozen) {
    for (int i = 0; i + 2 <= count; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        // No member can be nearer to the new prototype: it lies more than twice the radius away.
        frozen[slot] = row[slot] * 0.5 > radius[slot] ? 1 : 0;
    }
}

int InegalTriangular(const Matrix& protoDistance, double v, int row, int col) {
    return protoDistance.at(row, col) < 2 * v ? 1 : 0;
}

}  // namespace sampling

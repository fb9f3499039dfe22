// The triangle tests with a prototype's distances: the clusters a new prototype cannot reach.
#include "engine/Pruning.h"

namespace sampling {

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

int InegalTriangular(const SymmetricMatrix& protoDistance, double v, int row, int col) {
    return InegalTriangular(protoDistance.at(row, col), v);
}

}  // namespace sampling

// The distances between prototypes: the rows of the new slot's prototype to the older ones, from
// copies of the prototypes' rows kept by slot and in blocks for the kernels.
#pragma once

#include <cstddef>
#include <span>

#include "util/Matrix.h"

namespace sampling {

struct Internal;
struct ParamFCNNrule;

/// The prototypes' copies for measuring, four slots to a block and, within a block, value by
/// value: one column's values of the four side by side, so that four distances are taken at once.
inline constexpr std::size_t kBlockSlots = 4;

/// The row of slot b's prototype: its copy, when one is current, since the rows lie all over the
/// data.
[[nodiscard]] std::span<const double> prototypeRowOf(const Matrix& data,
                                                     const Internal& state,
                                                     int b);

/// Distances from the row just chosen, the split cluster's farthest member and the next slot k,
/// to the prototypes of slots 0..k-1, into protoDistance's row k.
void measurePrototypeDistances(const Matrix& data,
                               Internal& state,
                               const ParamFCNNrule& param,
                               int k);

}  // namespace sampling

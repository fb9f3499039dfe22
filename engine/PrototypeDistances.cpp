// The distances between prototypes: each new slot's row measured against copies of the older
// prototypes' rows, kept side by side since the rows lie all over the data.
#include "engine/PrototypeDistances.h"

#include <algorithm>
#include <iterator>

#include "engine/Esclave1.h"
#include "engine/Kernels.h"
#include "engine/Measure.h"

namespace sampling {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// The row of slot b's prototype: its copy, when one is current, since the rows lie all over the
// data.
std::span<const double> prototypeRowOf(const Matrix& data, const Internal& state, int b) {
    const std::size_t width = at(data.cols());
    if (at(b) < state.work.prototypeValuesRow.size() &&
        state.work.prototypeValuesRow[at(b)] == state.prototype[at(b)]) {
        return std::span<const double>(state.work.prototypeValues).subspan(at(b) * width, width);
    }
    return data.row(state.prototype[at(b)]);
}

// Distances from the row just chosen, the split cluster's farthest member and the next slot k,
// to the prototypes of slots 0..k-1. The matrix keeps one element for (i, k) and (k, i).
void measurePrototypeDistances(const Matrix& data,
                               Internal& state,
                               const ParamFCNNrule& param,
                               int k) {
    const auto chosen = data.row(state.farthest[at(state.splitCluster)]);
    // The older prototypes' rows are measured at every iteration but lie all over the data: they
    // are read from copies side by side, each taken when its slot is first measured (again, should
    // the slot's row change).
    const std::size_t width = at(data.cols());
    std::vector<double>& copies = state.work.prototypeValues;
    std::vector<double>& slots = state.work.prototypeSlots;
    std::vector<int>& copied = state.work.prototypeValuesRow;
    const std::size_t blocks = (at(k) + kBlockSlots - 1) / kBlockSlots;
    if (copied.size() < at(k)) {
        copied.resize(at(k), kNone);
        copies.resize(at(k) * width);
        slots.resize(blocks * kBlockSlots * width);
    }
    for (int i = 0; i < k; ++i) {
        const int row = state.prototype[at(i)];
        if (copied[at(i)] == row) continue;
        const auto values = data.row(row);
        std::ranges::copy(values, copies.begin() + static_cast<std::ptrdiff_t>(at(i) * width));
        const std::size_t block = at(i) / kBlockSlots * width * kBlockSlots;
        for (std::size_t j = 0; j < width; ++j) {
            slots[block + j * kBlockSlots + at(i) % kBlockSlots] = values[j];
        }
        copied[at(i)] = row;
    }
    const std::span<double> toChosen = state.protoDistance.rowToWrite(k);
    const int dimension = param.dimension;
    if (param.distance == d_Eucl && dimension > 0 && at(dimension) <= width &&
        at(dimension) <= chosen.size()) {
        std::vector<double>& found = state.work.blockDistances;
        found.resize(blocks * kBlockSlots);
        Kernels().measureBlocks(slots, blocks, width, chosen.data(), dimension, found.data());
        std::copy_n(found.begin(), k, toChosen.begin());
        return;
    }
    const auto copy = [&](std::size_t i) {
        return std::span<const double>(copies).subspan(i * width, width);
    };
    measureRows(param, at(k), copy, chosen, [&](std::size_t i, double d) { toChosen[i] = d; });
}

}  // namespace sampling

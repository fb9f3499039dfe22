// Measuring many rows against one: with d_Eucl four at a time, each sum in d_Eucl's order, the
// rows asked for ahead of their turn since they lie all over the data.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/Esclave2.h"
#include "util/Distance.h"
#include "util/Matrix.h"

namespace sampling {

/// Distances from `count` rows, rowOf(i) viewing row i, to `target`, a row as wide as they are,
/// each handed to store(i, d). With d_Eucl they are taken four at a time, each sum in d_Eucl's
/// order, and the rows are asked for ahead of their turn, since they may lie all over the data.
template <class RowOf, class Store>
void measureRows(const ParamFCNNrule& param,
                 std::size_t count,
                 RowOf rowOf,
                 std::span<const double> target,
                 Store store) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const int dimension = param.dimension;
    std::size_t m = 0;
    if (param.distance == d_Eucl && dimension > 0 && at(dimension) <= target.size()) {
        constexpr std::size_t kStep = 4;
        for (; m + kStep <= count; m += kStep) {
            for (std::size_t r = 0; r < kStep; ++r) {
                const std::size_t ahead = m + at(kPrefetchAhead) + r;
                if (ahead < count) prefetchRow(rowOf(ahead));
            }
            const double* const four[kStep] = {
                rowOf(m).data(), rowOf(m + 1).data(), rowOf(m + 2).data(), rowOf(m + 3).data()};
            double found[kStep];
            d_Eucl4(four, target.data(), dimension, found);
            for (std::size_t r = 0; r < kStep; ++r) store(m + r, found[r]);
        }
    }
    for (; m < count; ++m) {
        if (m + at(kPrefetchAhead) < count) prefetchRow(rowOf(m + at(kPrefetchAhead)));
        store(m, param.distance(rowOf(m), target, dimension));
    }
}

/// Distances from the rows to the newest prototype. Measured in one loop over every cluster's
/// candidates, so that the loads of the rows, prefetched ahead, overlap across clusters.
inline void measureCandidates(const Matrix& data,
                       const ParamFCNNrule& param,
                       std::span<const int> rows,
                       std::span<const double> newestRow,
                       std::vector<double>& distances) {
    distances.resize(rows.size());
    measureRows(
        param,
        rows.size(),
        [&](std::size_t m) { return data.row(rows[m]); },
        newestRow,
        [&](std::size_t m, double d) { distances[m] = d; });
}

}  // namespace sampling

// Owns the distance between patterns and the final cost of a set of prototypes.
#pragma once

#include <cmath>
#include <span>

#include "util/Matrix.h"

namespace sampling {

/// Distance between the first `dimension` components of two rows.
using DistanceFunction = double (*)(std::span<const double> a,
                                    std::span<const double> b,
                                    int dimension);

/// Euclidean distance over the first `dimension` components; 0 when dimension <= 0.
[[nodiscard]] double d_Eucl(std::span<const double> a, std::span<const double> b, int dimension);

/// d_Eucl(a, b, dimension) when that is strictly below `bound`; otherwise some value not below
/// it. The sum stops as soon as it can no longer end below the bound, which spares most of the
/// work for a row that stays where it is.
[[nodiscard]] inline double d_EuclBelow(std::span<const double> a,
                                        std::span<const double> b,
                                        int dimension,
                                        double bound) {
    // Once the partial sum exceeds this, the full sum's root cannot fall below the bound; too
    // small a bound leaves no room for the margin, and the sum then runs to its end.
    const double limit = bound * bound * (1 + 1e-12);
    const bool early = limit > 1e-290;
    double sum = 0.0;
    for (int i = 0; i < dimension; ++i) {
        const double difference = a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)];
        sum += difference * difference;
        if (early && sum > limit) return bound;
    }
    return dimension <= 0 ? 0.0 : std::sqrt(sum);
}

/// Mean over the n patterns of the radius of the cluster they fall in, each pattern joining its
/// nearest of the k prototypes (lowest index on ties; prototype 0 when none lies within 1e10).
/// `start` may name, per pattern, a prototype likely to be its nearest: the result is the same
/// whatever it names, but a good start spares most distance computations. The distance must be
/// a metric.
[[nodiscard]] double CalculCostEnd(const Matrix& data,
                                   int n,
                                   int dimension,
                                   const Matrix& prototypes,
                                   int k,
                                   DistanceFunction distance,
                                   std::span<const int> start = {});

}  // namespace sampling

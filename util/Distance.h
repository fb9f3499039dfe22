// Owns the distance between patterns and the final cost of a set of prototypes.
#pragma once

#include <span>

#include "util/Matrix.h"

namespace sampling {

/// Distance between the first `dimension` components of two rows.
using DistanceFunction = double (*)(std::span<const double> a,
                                    std::span<const double> b,
                                    int dimension);

/// Euclidean distance over the first `dimension` components; 0 when dimension <= 0.
[[nodiscard]] double d_Eucl(std::span<const double> a, std::span<const double> b, int dimension);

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

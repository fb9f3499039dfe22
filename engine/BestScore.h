// The PROTRAS score: each cluster's relative radius times its relative size, and the first cluster
// of the highest score.
#pragma once

#include <span>
#include <vector>

namespace sampling {

/// One step of `if (value > largest) largest = value`, the scan that finds the largest from 0: it
/// never takes a NaN, and from +0 never takes -0.
inline double largestFromZero(double largest, double value) {
    return value > largest ? value : largest;
}

/// A slot's score, as every kernel takes it.
inline double scoreOf(double radius, double size, double maxRadius, double maxSize) {
    return (radius / maxRadius) * (size / maxSize);
}

/// PROTRAS's choice among slots 0..k-1 of `radius` and `size`: the first slot of the highest
/// score (radius / largest radius) * (size / largest size), none (kNone) when no score is above
/// 0. `scores` is room for the scores.
[[nodiscard]] int BestScore(std::span<const double> radius,
                            std::span<const double> size,
                            std::vector<double>& scores);

}  // namespace sampling

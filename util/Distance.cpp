#include "util/Distance.h"

#include <cmath>
#include <vector>

namespace sampling {
namespace {

template <class Distance>
double costEnd(const Matrix& data,
               int n,
               int dimension,
               const Matrix& prototypes,
               int k,
               Distance distance,
               std::span<const int> start) {
    if (k <= 0 || n <= 0) return 0.0;
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    std::vector<int> rows(at(n));
    for (int i = 0; i < n; ++i) rows[at(i)] = i;
    std::vector<Nearest> nearest(at(n));
    const auto prototypeRow = [&](int j) { return prototypes.row(j); };
    FindNearestPrototypes(data, rows, start, k, prototypeRow, dimension, distance, 1e10, nearest);
    std::vector<double> radius(at(k), 0.0);
    std::vector<int> members(at(k), 0);
    for (const Nearest& found : nearest) {
        // A row with no prototype within the bound joins prototype 0.
        const auto slot = at(found.index < 0 ? 0 : found.index);
        ++members[slot];
        if (found.dist > radius[slot]) radius[slot] = found.dist;
    }
    double cost = 0.0;
    for (int j = 0; j < k; ++j) cost += members[at(j)] * radius[at(j)];
    return cost / n;
}

}  // namespace

double CalculCostEnd(const Matrix& data,
                     int n,
                     int dimension,
                     const Matrix& prototypes,
                     int k,
                     DistanceFunction distance,
                     std::span<const int> start) {
    // The usual distance, called directly so that it is inlined.
    if (distance == d_Eucl) {
        return costEnd(data, n, dimension, prototypes, k, EuclideanDistance{}, start);
    }
    return costEnd(data, n, dimension, prototypes, k, distance, start);
}

double CalculCostEnd(const Matrix& data,
                     int n,
                     int dimension,
                     const Matrix& prototypes,
                     int k,
                     EuclideanDistance distance,
                     std::span<const int> start) {
    return costEnd(data, n, dimension, prototypes, k, distance, start);
}

}  // namespace sampling

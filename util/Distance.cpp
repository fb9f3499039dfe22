#include "util/Distance.h"

#include <cmath>
#include <vector>

namespace sampling {

double d_Eucl(std::span<const double> a, std::span<const double> b, int dimension) {
    if (dimension <= 0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < dimension; ++i) {
        const double difference = a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)];
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

double CalculCostEnd(const Matrix& data,
                     int n,
                     int dimension,
                     const Matrix& prototypes,
                     int k,
                     DistanceFunction distance) {
    std::vector<double> radius(static_cast<std::size_t>(max(k, 0)), 0.0);
    std::vector<int> members(static_cast<std::size_t>(max(k, 0)), 0);
    if (k <= 0 || n <= 0) return 0.0;
    for (int i = 0; i < n; ++i) {
        double best = 1e10;
        int nearest = 0;  // a pattern with no prototype within the bound joins prototype 0
        for (int j = 0; j < k; ++j) {
            const double d = distance(data.row(i), prototypes.row(j), dimension);
            if (d < best) {  // strict: the lower index keeps a tie
                best = d;
                nearest = j;
            }
        }
        const auto slot = static_cast<std::size_t>(nearest);
        ++members[slot];
        if (best > radius[slot]) radius[slot] = best;
    }
    double cost = 0.0;
    for (int j = 0; j < k; ++j) {
        cost += members[static_cast<std::size_t>(j)] * radius[static_cast<std::size_t>(j)];
    }
    return cost / n;
}

}  // namespace sampling

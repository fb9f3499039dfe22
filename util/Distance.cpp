#include "util/Distance.h"

#include <algorithm>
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

namespace {

// Slack on the triangle-inequality bound, far above the rounding of any computed distance, so
// that no prototype the plain scan would take is ever passed over.
constexpr double kRelativeSlack = 1e-9;
constexpr double kAbsoluteSlack = 1e-300;

double reachBound(double d) { return 2 * d * (1 + kRelativeSlack) + kAbsoluteSlack; }

struct Nearest {
    double dist;
    int index;
};

// The plain scan: the lowest index among the strictly nearest prototypes; prototype 0 at 1e10
// when none lies within 1e10.
Nearest scanAll(std::span<const double> row,
                const Matrix& prototypes,
                int k,
                int dimension,
                DistanceFunction distance) {
    Nearest best{1e10, 0};
    for (int j = 0; j < k; ++j) {
        const double d = distance(row, prototypes.row(j), dimension);
        if (d < best.dist) best = {d, j};  // strict: the lower index keeps a tie
    }
    return best;
}

}  // namespace

double CalculCostEnd(const Matrix& data,
                     int n,
                     int dimension,
                     const Matrix& prototypes,
                     int k,
                     DistanceFunction distance,
                     std::span<const int> start) {
    if (k <= 0 || n <= 0) return 0.0;
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    // Rows grouped by their starting prototype, in increasing order within a group.
    const auto startOf = [&](int i) {
        const int a = at(i) < start.size() ? start[at(i)] : 0;
        return a >= 0 && a < k ? a : 0;
    };
    std::vector<int> groupEnd(at(k) + 1, 0);
    for (int i = 0; i < n; ++i) ++groupEnd[at(startOf(i)) + 1];
    for (int a = 0; a < k; ++a) groupEnd[at(a) + 1] += groupEnd[at(a)];
    std::vector<int> order(at(n));
    {
        std::vector<int> next(groupEnd.begin(), groupEnd.end() - 1);
        for (int i = 0; i < n; ++i) order[at(next[at(startOf(i))]++)] = i;
    }

    std::vector<double> radius(at(k), 0.0);
    std::vector<int> members(at(k), 0);
    std::vector<double> toStart;
    std::vector<Nearest> rivals;  // prototypes near the start, by increasing distance to it
    for (int a = 0; a < k; ++a) {
        const int begin = groupEnd[at(a)];
        const int end = groupEnd[at(a) + 1];
        if (begin == end) continue;
        const auto startRow = prototypes.row(a);
        toStart.clear();
        double reach = 0.0;
        for (int m = begin; m < end; ++m) {
            const double d = distance(data.row(order[at(m)]), startRow, dimension);
            toStart.push_back(d);
            if (d < 1e10 && d > reach) reach = d;
        }
        // A prototype strictly nearer to a row than its start, or as near, lies within twice
        // the row's distance to the start.
        rivals.clear();
        const double reachLimit = reachBound(reach);
        for (int j = 0; j < k; ++j) {
            if (j == a) continue;
            const double gap = distance(startRow, prototypes.row(j), dimension);
            if (gap <= reachLimit) rivals.push_back({gap, j});
        }
        std::sort(rivals.begin(), rivals.end(), [](const Nearest& x, const Nearest& y) {
            return x.dist < y.dist || (x.dist == y.dist && x.index < y.index);
        });
        for (int m = begin; m < end; ++m) {
            const auto row = data.row(order[at(m)]);
            const double d0 = toStart[at(m - begin)];
            Nearest best{d0, a};
            if (d0 < 1e10) {
                const double limit = reachBound(d0);
                for (const Nearest& rival : rivals) {
                    if (rival.dist > limit) break;
                    const double d = distance(row, prototypes.row(rival.index), dimension);
                    if (d < best.dist || (d == best.dist && rival.index < best.index)) {
                        best = {d, rival.index};
                    }
                }
            } else {
                best = scanAll(row, prototypes, k, dimension, distance);
            }
            ++members[at(best.index)];
            if (best.dist > radius[at(best.index)]) radius[at(best.index)] = best.dist;
        }
    }
    double cost = 0.0;
    for (int j = 0; j < k; ++j) cost += members[at(j)] * radius[at(j)];
    return cost / n;
}

}  // namespace sampling

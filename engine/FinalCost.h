// The final cost of a set of prototypes: every pattern's nearest prototype, found by a search
// pruned with the triangle inequality that gives exactly the plain scan's answer, and the mean
// radius of the clusters they make.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>
#include <vector>

#include "util/Distance.h"
#include "util/Matrix.h"
#include "util/Parallel.h"

namespace sampling {

/// The nearest prototype of a row and its distance; index -1 when none lies below the bound.
struct Nearest {
    double dist;
    int index;
};

/// For every row rows[i] of `data`, out[i] = the nearest of the k prototypes (prototypeRow(j)
/// gives prototype j's values), exactly as a scan in index order that keeps only strictly smaller
/// distances, starting from `bound`, finds it: the lowest index among the equally nearest, and
/// {bound, -1} when none lies below the bound. start[i], when present and in range, names a
/// prototype likely to be the nearest: the result does not depend on it, but a good start spares
/// most distance computations, since only prototypes within twice the row's distance to its start
/// can be nearer. The distance must be a metric: a DistanceFunction, or any callable of the
/// same form (d_Eucl wrapped in a lambda is inlined).
template <class PrototypeRow, class Distance = DistanceFunction>
void FindNearestPrototypes(const Matrix& data,
                           std::span<const int> rows,
                           std::span<const int> start,
                           int k,
                           PrototypeRow prototypeRow,
                           int dimension,
                           Distance distance,
                           double bound,
                           std::span<Nearest> out,
                           WorkerTeam* team = nullptr) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const int n = static_cast<int>(rows.size());
    if (k <= 0) {
        for (Nearest& found : out.first(rows.size())) found = {bound, -1};
        return;
    }
    // Slack on the triangle bound, far above the rounding of any computed distance, so that no
    // prototype the plain scan would take is passed over: relative, and absolute for the squares
    // that underflow, which can make a distance of up to about 1e-161 come out as 0.
    const auto reachOf = [](double d) { return 2 * d * (1 + 1e-9) + 1e-150; };
    // By value, ties to the lower index: the order of both sorted lists below.
    const auto lowerFirst = [](const Nearest& x, const Nearest& y) {
        return x.dist < y.dist || (x.dist == y.dist && x.index < y.index);
    };
    const auto startOf = [&](int i) {
        const int a = at(i) < start.size() ? start[at(i)] : 0;
        return a >= 0 && a < k ? a : 0;
    };
    // The rows grouped by start, so that each start's neighbourhood is measured once.
    std::vector<int> groupEnd(at(k) + 1, 0);
    for (int i = 0; i < n; ++i) ++groupEnd[at(startOf(i)) + 1];
    for (int a = 0; a < k; ++a) groupEnd[at(a) + 1] += groupEnd[at(a)];
    std::vector<int> order(at(n));
    {
        std::vector<int> next(groupEnd.begin(), groupEnd.end() - 1);
        for (int i = 0; i < n; ++i) order[at(next[at(startOf(i))]++)] = i;
    }
    // The prototypes by their first value. A Euclidean distance is at least the difference of the
    // first values, so a start's rivals are among the prototypes whose first value is that near.
    std::vector<Nearest> byFirst;
    if constexpr (std::is_same_v<Distance, EuclideanDistance>) {
        if (dimension >= 1 && k >= 32) {
            for (int j = 0; j < k; ++j) {
                const auto values = prototypeRow(j);
                if (values.empty() || !std::isfinite(values[0])) {
                    byFirst.clear();
                    break;
                }
                byFirst.push_back({values[0], j});
            }
            std::sort(byFirst.begin(), byFirst.end(), lowerFirst);
        }
    }
    // One start's rows against the prototypes near it. toStart and rivals are its room.
    const auto searchGroup = [&](int a, std::vector<double>& toStart, std::vector<Nearest>& rivals) {
        const int begin = groupEnd[at(a)];
        const int end = groupEnd[at(a) + 1];
        if (begin == end) return;
        const auto startRow = prototypeRow(a);
        toStart.clear();
        double reach = 0.0;
        for (int m = begin; m < end; ++m) {
            // The rows lie all over the data: each is asked for well ahead of its turn.
            if (m + kPrefetchAhead < n)
                prefetchRow(data.row(rows[at(order[at(m + kPrefetchAhead)])]));
            const double d = distance(data.row(rows[at(order[at(m)])]), startRow, dimension);
            toStart.push_back(d);
            if (d < bound && d > reach) reach = d;
        }
        rivals.clear();
        const double reachLimit = reachOf(reach);
        const auto measureRival = [&](int j) {
            if (j == a) return;
            const double gap = distance(startRow, prototypeRow(j), dimension);
            if (gap <= reachLimit) rivals.push_back({gap, j});
        };
        // A prototype whose first value lies farther than the window from the start's lies
        // farther than the reach, with room for rounding.
        const double window = reachLimit * (1 + 1e-6);
        if (!byFirst.empty() && std::isfinite(window)) {
            const auto below = [](const Nearest& x, double v) { return x.dist < v; };
            const auto above = [](double v, const Nearest& x) { return v < x.dist; };
            const double centre = startRow[0];
            const auto from =
                std::lower_bound(byFirst.begin(), byFirst.end(), centre - window, below);
            const auto to = std::upper_bound(from, byFirst.end(), centre + window, above);
            for (auto it = from; it != to; ++it) measureRival(it->index);
        } else {
            for (int j = 0; j < k; ++j) measureRival(j);
        }
        std::sort(rivals.begin(), rivals.end(), lowerFirst);
        for (int m = begin; m < end; ++m) {
            const int i = order[at(m)];
            const auto row = data.row(rows[at(i)]);
            const double d0 = toStart[at(m - begin)];
            Nearest best{bound, -1};
            if (d0 < bound) {
                best = {d0, a};
                const double limit = reachOf(d0);
                const auto consider = [&](double d, int index) {
                    if (d < best.dist || (d == best.dist && index < best.index)) best = {d, index};
                };
                std::size_t r = 0;
                if constexpr (std::is_same_v<Distance, EuclideanDistance>) {
                    // Two rivals at a time; they are still taken in order.
                    for (; r + 2 <= rivals.size() && !(rivals[r + 1].dist > limit); r += 2) {
                        const auto first = prototypeRow(rivals[r].index);
                        const auto second = prototypeRow(rivals[r + 1].index);
                        double d = 0.0;
                        double e = 0.0;
                        if (dimension > 0 && at(dimension) <= row.size() &&
                            at(dimension) <= first.size() && at(dimension) <= second.size()) {
                            distance.pair(first.data(), second.data(), row.data(), dimension, d, e);
                        } else {
                            d = distance(row, first, dimension);
                            e = distance(row, second, dimension);
                        }
                        consider(d, rivals[r].index);
                        consider(e, rivals[r + 1].index);
                    }
                }
                for (; r < rivals.size() && !(rivals[r].dist > limit); ++r) {
                    consider(distance(row, prototypeRow(rivals[r].index), dimension),
                             rivals[r].index);
                }
            } else {
                // No start within the bound: the plain scan itself.
                for (int j = 0; j < k; ++j) {
                    const double d = distance(row, prototypeRow(j), dimension);
                    if (d < best.dist) best = {d, j};
                }
            }
            out[at(i)] = best;
        }
    };
    if (team == nullptr || team->size() == 1) {
        std::vector<double> toStart;
        std::vector<Nearest> rivals;  // prototypes near the start, by increasing distance to it
        for (int a = 0; a < k; ++a) searchGroup(a, toStart, rivals);
    } else {
        // Each start's rows are searched alone and write only their own results.
        team->forEach(k, [&](int a) {
            std::vector<double> toStart;
            std::vector<Nearest> rivals;
            searchGroup(a, toStart, rivals);
        });
    }
}

/// Mean over the n patterns of the radius of the cluster they fall in, each pattern joining its
/// nearest of the k prototypes (lowest index on ties; prototype 0 when none lies within 1e10).
/// `start` may name, per pattern, a prototype likely to be its nearest: the result is the same
/// whatever it names, but a good start spares most distance computations. The distance must be
/// a metric. `known`, when it has an entry for every pattern, holds per pattern either -1.0 or
/// its distance to prototype start[i] when the caller has proven that prototype its nearest as
/// the scan finds it: such a pattern is not searched at all.
[[nodiscard]] double CalculCostEnd(const Matrix& data,
                                   int n,
                                   int dimension,
                                   const Matrix& prototypes,
                                   int k,
                                   DistanceFunction distance,
                                   std::span<const int> start = {},
                                   std::span<const double> known = {});
/// The final cost with the assignment it is computed from.
struct FinalCost {
    double cost = 0.0;
    /// By pattern: its nearest prototype (0 when none in the bound).
    std::vector<int, BlockAllocator<int>> assignment;
    std::vector<int> weights;     ///< by prototype: the patterns assigned to it
    std::vector<double> radii;    ///< by prototype: its largest distance to one of them
    std::vector<double> mass;     ///< by prototype: the rows they count as (weights without any)
};

/// CalculCostEnd, keeping each pattern's nearest prototype and each prototype's count and radius.
/// With `rowWeights` (one per pattern), pattern i counts as rowWeights[i] rows: in each
/// prototype's mass and in the cost, the mean of the radii over the rows counted.
[[nodiscard]] FinalCost CalculCostEndAssigned(const Matrix& data,
                                              int n,
                                              int dimension,
                                              const Matrix& prototypes,
                                              int k,
                                              DistanceFunction distance,
                                              std::span<const int> start = {},
                                              std::span<const double> known = {},
                                              WorkerTeam* team = nullptr,
                                              std::span<const double> rowWeights = {});

/// CalculCostEnd with d_Eucl, whose distances it may count.
[[nodiscard]] double CalculCostEnd(const Matrix& data,
                                   int n,
                                   int dimension,
                                   const Matrix& prototypes,
                                   int k,
                                   EuclideanDistance distance,
                                   std::span<const int> start = {},
                                   std::span<const double> known = {});

}  // namespace sampling

/*
 * Assigns each row to its nearest prototype and derives from that the size, mass and radius of
 * each cluster and the mean radius over the rows. The public functions all end in one template,
 * costEnd, and differ in how the distance is called and how much of the result they return. There,
 * rows with a proven nearest prototype skip the search, the others go through
 * FindNearestPrototypes, and both are merged by row before anything is summed.
 */
#include "util/Distance.h"

#include "util/Stats.h"

#include <cmath>
#include <vector>

namespace sampling {
namespace {

template <class Distance>
FinalCost costEnd(const Matrix& data,
               int n,
               int dimension,
               const Matrix& prototypes,
               int k,
               Distance distance,
               std::span<const int> start,
               std::span<const double> known,
               WorkerTeam* team = nullptr,
               std::span<const double> rowWeights = {}) {
    // Without prototypes there would be no slot 0 for the fallback below, so the result is empty
    // with a cost of 0.
    if (k <= 0 || n <= 0) return {};
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    constexpr double kBound = 1e10;
    std::vector<Nearest> nearest(at(n));
    // The patterns whose nearest prototype the caller has proven are taken as they are; the
    // others are searched, from their start when they have one.
    const bool withKnown = known.size() >= at(n) && start.size() >= at(n);
    std::vector<int> rows;
    std::vector<int> starts;
    rows.reserve(withKnown ? 0 : at(n));
    for (int i = 0; i < n; ++i) {
        if (withKnown) {
            const double d = known[at(i)];
            const int a = start[at(i)];
            // An entry of -1.0, a NaN or a start outside 0..k-1 fails this test, and the row is
            // searched like any other.
            if (d >= 0.0 && d < kBound && a >= 0 && a < k) {
                nearest[at(i)] = {d, a};
                continue;
            }
            // Kept in step with rows: starts[r] belongs to rows[r]. Without known distances, rows
            // is simply 0..n-1 and start already lines up.
            starts.push_back(a);
        }
        rows.push_back(i);
    }
    std::vector<Nearest> found(rows.size());
    const auto prototypeRow = [&](int j) { return prototypes.row(j); };
    FindNearestPrototypes(data,
                          rows,
                          withKnown ? std::span<const int>(starts) : start,
                          k,
                          prototypeRow,
                          dimension,
                          distance,
                          kBound,
                          found,
                          team);
    // Results come back by position in rows, not by row: with rows = {1, 4}, found[1] belongs to
    // row 4.
    for (std::size_t r = 0; r < rows.size(); ++r) nearest[at(rows[r])] = found[r];
    FinalCost result;
    result.radii.assign(at(k), 0.0);
    result.weights.assign(at(k), 0);
    result.mass.assign(at(k), 0.0);
    result.assignment.resize(at(n));
    // Without weights each row counts 1, which sums to the counts exactly.
    const std::span<const double> weights =
        rowWeights.size() >= at(n) ? rowWeights.first(at(n)) : std::span<const double>();
    // Runs on the calling thread in row order even when a team did the search, so the rounding of
    // the masses does not depend on the threads.
    for (int i = 0; i < n; ++i) {
        const Nearest& best = nearest[at(i)];
        // A row with no prototype within the bound joins prototype 0.
        const int slot = best.index < 0 ? 0 : best.index;
        result.assignment[at(i)] = slot;
        ++result.weights[at(slot)];
        result.mass[at(slot)] += weights.empty() ? 1.0 : weights[at(i)];
        // A row without a prototype in reach carries the bound itself as its distance, so it
        // raises the radius of prototype 0 to 1e10.
        if (best.dist > result.radii[at(slot)]) result.radii[at(slot)] = best.dist;
    }
    double cost = 0.0;
    // Each row counts with its cluster's radius, not its own distance: masses 3 and 1 with radii 2
    // and 4 give (6 + 4) / 4 = 2.5.
    for (int j = 0; j < k; ++j) cost += result.mass[at(j)] * result.radii[at(j)];
    result.cost = cost / CountedRows(weights, n);
    return result;
}

}  // namespace

FinalCost CalculCostEndAssigned(const Matrix& data,
                                int n,
                                int dimension,
                                const Matrix& prototypes,
                                int k,
                                DistanceFunction distance,
                                std::span<const int> start,
                                std::span<const double> known,
                                WorkerTeam* team,
                                std::span<const double> rowWeights) {
    // The usual distance, called directly so that it is inlined.
    if (distance == d_Eucl) {
        return costEnd(data,
                       n,
                       dimension,
                       prototypes,
                       k,
                       EuclideanDistance{},
                       start,
                       known,
                       team,
                       rowWeights);
    }
    // Through a plain function pointer the search cannot assume a Euclidean distance, so it takes
    // rivals one at a time and does not narrow them by first value.
    return costEnd(data, n, dimension, prototypes, k, distance, start, known, team, rowWeights);
}

double CalculCostEnd(const Matrix& data,
                     int n,
                     int dimension,
                     const Matrix& prototypes,
                     int k,
                     DistanceFunction distance,
                     std::span<const int> start,
                     std::span<const double> known) {
    return CalculCostEndAssigned(data, n, dimension, prototypes, k, distance, start, known).cost;
}

double CalculCostEnd(const Matrix& data,
                     int n,
                     int dimension,
                     const Matrix& prototypes,
                     int k,
                     EuclideanDistance distance,
                     std::span<const int> start,
                     std::span<const double> known) {
    // Calls costEnd directly to keep the caller's distance object, whose counter would be lost on
    // the way through a DistanceFunction.
    return costEnd(data, n, dimension, prototypes, k, distance, start, known).cost;
}

}  // namespace sampling

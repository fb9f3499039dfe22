// The final cost of a set of prototypes: the nearest-prototype search over every pattern, and the
// counts, radii and masses of the clusters it makes.
#include "engine/FinalCost.h"

#include <cmath>
#include <vector>

#include "util/Parallel.h"
#include "util/Stats.h"

namespace sampling {
namespace {

// Each prototype's patterns, counted, and its radius, over patterns begin..end-1 of `assignment`
// with their distances `dist`, into `weights` and `radii` (as many as the prototypes, set to 0).
void countAndReach(std::span<const int> assignment,
                   std::span<const double> dist,
                   std::size_t begin,
                   std::size_t end,
                   std::span<int> weights,
                   std::span<double> radii) {
    for (std::size_t i = begin; i < end; ++i) {
        const auto slot = static_cast<std::size_t>(assignment[i]);
        ++weights[slot];
        // Strict from 0.0, so that the largest is found whatever the order of the patterns.
        if (dist[i] > radii[slot]) radii[slot] = dist[i];
    }
}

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
    if (k <= 0 || n <= 0) return {};
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    constexpr double kBound = 1e10;
    // Over the team in ranges of rows, each range's outcome taken in range order.
    const std::size_t parts =
        team != nullptr && at(n) >= 2 * kRowsPerPart ? static_cast<std::size_t>(team->size()) : 1;
    WorkerTeam* const sharing = parts > 1 ? team : nullptr;
    FinalCost result;
    AssignLarge(result.assignment, at(n), 0, sharing);
    // Each pattern's distance to its nearest prototype.
    std::vector<double, BlockAllocator<double>> nearest;
    AssignLarge(nearest, at(n), 0.0, sharing);
    // The patterns whose nearest prototype the caller has proven are taken as they are; the
    // others are searched, from their start when they have one.
    const bool withKnown = known.size() >= at(n) && start.size() >= at(n);
    std::vector<std::vector<int>> partRows(parts);
    std::vector<std::vector<int>> partStarts(parts);
    const auto gather = [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::vector<int>& unproven = partRows[part];
        if (!withKnown) unproven.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            if (withKnown) {
                const double d = known[i];
                const int a = start[i];
                if (d >= 0.0 && d < kBound && a >= 0 && a < k) {
                    nearest[i] = d;
                    result.assignment[i] = a;
                    continue;
                }
                partStarts[part].push_back(a);
            }
            unproven.push_back(static_cast<int>(i));
        }
    };
    const std::size_t used = ForEachRange(sharing, at(n), parts, gather);
    std::vector<int> rows = std::move(partRows[0]);
    std::vector<int> starts = std::move(partStarts[0]);
    for (std::size_t part = 1; part < used; ++part) {
        rows.insert(rows.end(), partRows[part].begin(), partRows[part].end());
        starts.insert(starts.end(), partStarts[part].begin(), partStarts[part].end());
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
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // A row with no prototype within the bound joins prototype 0.
        nearest[at(rows[r])] = found[r].dist;
        result.assignment[at(rows[r])] = found[r].index < 0 ? 0 : found[r].index;
    }
    result.radii.assign(at(k), 0.0);
    result.weights.assign(at(k), 0);
    result.mass.assign(at(k), 0.0);
    // Without weights each row counts 1, which sums to the counts exactly.
    const std::span<const double> weights =
        rowWeights.size() >= at(n) ? rowWeights.first(at(n)) : std::span<const double>();
    // Counts and largest distances come out the same in any grouping: each range has its own,
    // when the prototypes are few beside the rows.
    const std::size_t shares = at(k) * 64 <= at(n) ? parts : 1;
    std::vector<int> partWeights(shares * at(k), 0);
    std::vector<double> partRadii(shares * at(k), 0.0);
    const auto ofPart = [&](auto& values, std::size_t part) {
        return std::span(values).subspan(part * at(k), at(k));
    };
    const std::size_t counted = ForEachRange(
        shares > 1 ? team : nullptr,
        at(n),
        shares,
        [&](std::size_t part, std::size_t begin, std::size_t end) {
            countAndReach(result.assignment,
                          nearest,
                          begin,
                          end,
                          ofPart(partWeights, part),
                          ofPart(partRadii, part));
        });
    for (std::size_t part = 0; part < counted; ++part) {
        for (std::size_t j = 0; j < at(k); ++j) {
            result.weights[j] += ofPart(partWeights, part)[j];
            const double reach = ofPart(partRadii, part)[j];
            if (reach > result.radii[j]) result.radii[j] = reach;
        }
    }
    if (weights.empty()) {
        for (std::size_t j = 0; j < at(k); ++j) result.mass[j] = result.weights[j];
    } else {
        // The masses are sums of weights, in row order.
        for (std::size_t i = 0; i < at(n); ++i) {
            result.mass[at(result.assignment[i])] += weights[i];
        }
    }
    double cost = 0.0;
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
    return WithDistance(distance, [&](auto measure) {
        return costEnd(data, n, dimension, prototypes, k, measure, start, known, team, rowWeights);
    });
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
    return costEnd(data, n, dimension, prototypes, k, distance, start, known).cost;
}

}  // namespace sampling

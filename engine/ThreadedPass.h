// The assignment pass over the run's threads: the pieces of long lists and the other clusters
// shared out by owner, each member's moves sorted apart, then merged in the one full order.
#pragma once

#include <cstddef>
#include <span>

#include "util/Matrix.h"
#include "util/Parallel.h"

namespace sampling {

struct Internal;
struct ParamFCNNrule;

/// Whether a pass over the clusters up to the newest is worth the threads: their members bound
/// its candidates.
[[nodiscard]] bool worthSharing(const Internal& state, int newest);

/// A pass for k prototypes shared out over the run's threads, `split` the cluster the newest
/// prototype was taken from. Each distance and each move is the one a lone thread makes, and
/// each member's moves are kept apart, sorted. Returns the parts whose moves are in
/// work.movedParts.
std::size_t moveInParallel(const Matrix& data,
                           Internal& state,
                           const ParamFCNNrule& param,
                           int k,
                           int split,
                           std::span<const double> gaps,
                           std::span<const double> newestRow);

/// The moves of the first `used` parts, each already sorted, merged into work.moved: the outcome
/// is the one full sort.
void mergeSortedParts(WorkerTeam& team, Internal& state, std::size_t used);

}  // namespace sampling
